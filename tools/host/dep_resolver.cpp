// Placeholder: reports every module as resolved until the import walk lands.
#include "dep_resolver.h"

namespace korvhost {

SearchContext GameSearchContext(const std::wstring& game_path, const std::wstring& loader_folder, WORD machine) {
    SearchContext c;
    c.machine = machine;
    const auto slash = game_path.find_last_of(L"\\/");
    c.game_folder = slash == std::wstring::npos ? std::wstring() : game_path.substr(0, slash);
    c.current_folder = c.game_folder;
    c.path.push_back(loader_folder);
    return c;
}

std::string DepFinding::Text() const { return dll; }

bool DepReport::HasError() const {
    for (const auto& f : findings)
        if (!f.warning) return true;
    return false;
}

DepReport ResolveDependencies(const std::wstring& module, const SearchContext& context) {
    DepReport r;
    r.machine = PeMachine(module);
    r.readable = r.machine != 0;
    (void)context;
    return r;
}

}  // namespace korvhost
