#include "crash/export_names.h"

#include <algorithm>

#include "base/text.h"
#include "process/remote_exports.h"

namespace korvhost {

namespace {

constexpr DWORD kMaxNames = 65536;

}  // namespace

ExportNames::Table& ExportNames::TableOf(const RemoteModule& m) {
    const auto found = tables_.find(m.base);
    if (found != tables_.end()) return found->second;
    Table& t = tables_[m.base];
    RemoteExportTable table(process_, m.base);
    IMAGE_EXPORT_DIRECTORY dir{};
    if (table.Read() != RemoteExportTable::Open::kOk || table.directory().Size == 0 ||
        !table.ReadAt(table.directory().VirtualAddress, &dir, sizeof(dir)))
        return t;
    const DWORD names = dir.NumberOfNames < kMaxNames ? dir.NumberOfNames : kMaxNames;
    const DWORD functions = dir.NumberOfFunctions < kMaxNames ? dir.NumberOfFunctions : kMaxNames;
    // Three reads for the whole table; a table that cannot be read whole
    // names nothing.
    std::vector<DWORD> name_rvas(names);
    std::vector<WORD> ordinals(names);
    std::vector<DWORD> function_rvas(functions);
    if (names == 0 || functions == 0 ||
        !table.ReadAt(dir.AddressOfNames, name_rvas.data(), name_rvas.size() * sizeof(DWORD)) ||
        !table.ReadAt(dir.AddressOfNameOrdinals, ordinals.data(), ordinals.size() * sizeof(WORD)) ||
        !table.ReadAt(dir.AddressOfFunctions, function_rvas.data(), function_rvas.size() * sizeof(DWORD)))
        return t;
    for (DWORD i = 0; i < names; ++i) {
        if (ordinals[i] >= functions) continue;
        const DWORD fn_rva = function_rvas[ordinals[i]];
        // Forwarders point into the export directory, not at code.
        if (table.Forwarded(fn_rva) || name_rvas[i] == 0) continue;
        t.code.emplace_back(fn_rva, name_rvas[i]);
    }
    // Of names for one function, the last in the table is taken.
    std::stable_sort(t.code.begin(), t.code.end(),
                     [](const std::pair<DWORD, DWORD>& a, const std::pair<DWORD, DWORD>& b) { return a.first < b.first; });
    return t;
}

std::string ExportNames::Nearest(const RemoteModule& m, std::uint64_t address) {
    if (address < m.base) return {};
    Table& t = TableOf(m);
    const std::uint64_t offset = address - m.base;
    const auto after = std::upper_bound(
        t.code.begin(), t.code.end(), offset,
        [](std::uint64_t value, const std::pair<DWORD, DWORD>& entry) { return value < entry.first; });
    if (after == t.code.begin()) return {};
    const std::pair<DWORD, DWORD>& best = *(after - 1);
    auto text = t.texts.find(best.second);
    if (text == t.texts.end()) {
        RemoteExportTable table(process_, m.base);
        text = t.texts.emplace(best.second, table.TextAt(best.second)).first;
    }
    if (text->second.empty()) return {};
    return text->second + "+" + Hex(offset - best.first);
}

std::string ExportName(const std::string& nearest) {
    const auto plus = nearest.find('+');
    return plus == std::string::npos ? nearest : nearest.substr(0, plus);
}

}  // namespace korvhost
