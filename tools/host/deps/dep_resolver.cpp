// The dependency walk: each file read once, imports checked against the
// exports of the DLL the loader would find, forwarders followed.
#include "deps/dep_resolver.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "deps/dep_search.h"
#include "deps/sxs_context.h"
#include "launcher/search_path.h"
#include "pe/pe_file.h"
#include "pe/pe_imports.h"
#include "pe/system_exports.h"

namespace korvhost {

namespace {

constexpr std::size_t kMaxFiles = 256;
constexpr std::size_t kMaxDepth = 64;
constexpr std::size_t kMaxForwards = 16;

bool IsFile(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// One file the walk has met: its machine and exports, and for a file that is
// not the system's its image too (its imports are followed).
struct Node {
    std::string name;
    std::wstring image_path;
    bool system = false;
    bool readable = false;
    std::string error;
    WORD machine = 0;
    PeImage image;
    std::shared_ptr<const PeExportTable> exports;
};

class Walk {
public:
    Walk(const SearchContext& context, DepReport* report) : c_(context), r_(report) {}

    void Run(const std::wstring& module);

private:
    struct Target {
        Located where;
        Node* node = nullptr;  // nullptr for what resolves without a file
    };

    Node* Open(const std::wstring& path, const std::string& name, bool system);
    // The DLL as the loader would find it, or a finding (returned false).
    bool Find(const std::string& dll, const std::vector<std::string>& chain, bool delay, bool warning,
              const ModuleActivation& activation, Target* t);
    // Where the module's activation context takes `dll` from; false when it does not.
    bool Redirected(const std::string& dll, const ModuleActivation& activation, Located* where) const;
    void Visit(Node* node, const std::vector<std::string>& chain, bool warning, std::size_t depth);
    void CheckSymbol(const Target& t, const PeImportedSymbol& symbol, const std::vector<std::string>& chain,
                     bool warning, std::size_t depth);
    // Follows a forwarder to its end; false with *finding filled when it breaks.
    bool Forward(const PeExport& first, const std::vector<std::string>& chain, bool warning, std::size_t depth,
                 DepFinding* finding);
    void Add(DepFinding f) { r_->findings.push_back(std::move(f)); }
    void Resolved(const std::wstring& path);

    const SearchContext& c_;
    DepReport* r_;
    std::map<std::wstring, std::unique_ptr<Node>> nodes_;  // by lower-case full path
    std::set<const Node*> visited_;
    std::set<std::wstring> resolved_;
};

Node* Walk::Open(const std::wstring& path, const std::string& name, bool system) {
    const std::wstring key = LowerW(FullPath(path));
    auto it = nodes_.find(key);
    if (it != nodes_.end()) return it->second.get();
    if (nodes_.size() >= kMaxFiles) return nullptr;
    auto node = std::make_unique<Node>();
    node->name = name;
    node->image_path = path;
    node->system = system;
    if (system) {
        const SystemExports s = CachedSystemExports(path);
        node->readable = s.readable;
        node->error = s.error;
        node->machine = s.machine;
        node->exports = s.exports;
    } else {
        auto exports = std::make_shared<PeExportTable>();
        node->readable = node->image.Load(path, &node->error) && ReadExports(node->image, exports.get(), &node->error);
        node->machine = node->image.machine();
        node->exports = std::move(exports);
    }
    Node* raw = node.get();
    nodes_.emplace(key, std::move(node));
    return raw;
}

void Walk::Resolved(const std::wstring& path) {
    if (path.empty() || !resolved_.insert(LowerW(FullPath(path))).second) return;
    r_->resolved.push_back(path);
}

bool Walk::Redirected(const std::string& dll, const ModuleActivation& activation, Located* where) const {
    std::wstring path;
    if (!activation.Redirect(dll, &path)) return false;
    *where = Located();
    where->kind = Located::kFile;
    where->path = path;
    // The Windows store's assemblies are the system's.
    where->system = InFolder(path, c_.windows_folder);
    return true;
}

bool Walk::Find(const std::string& dll, const std::vector<std::string>& chain, bool delay, bool warning,
                const ModuleActivation& activation, Target* t) {
    std::vector<std::string> to = chain;
    to.push_back(dll);
    DepFinding f;
    f.chain = to;
    f.dll = dll;
    f.warning = warning;
    // The module's side-by-side assemblies come first: a DLL they name is
    // taken from them, never searched for.
    const bool redirected = Redirected(dll, activation, &t->where);
    if (redirected && !IsFile(t->where.path)) {
        f.problem = delay ? DepProblem::kDelayNotFound : DepProblem::kNotFound;
        f.searched = {FolderOf(t->where.path)};
        f.path = t->where.path;  // where the assembly should hold it
        Add(std::move(f));
        return false;
    }
    if (!redirected && !LocateDll(dll, c_, &t->where)) {
        f.problem = t->where.kind == Located::kApiSet ? DepProblem::kApiSetAbsent
                    : delay                          ? DepProblem::kDelayNotFound
                                                     : DepProblem::kNotFound;
        if (f.problem != DepProblem::kApiSetAbsent) {
            f.searched = SearchFolders(c_);
            f.unknown = c_.unknown;
        }
        Add(std::move(f));
        return false;
    }
    if (t->where.path.empty()) return true;  // an API set, or a KnownDLL without its folder
    t->node = Open(t->where.path, dll, t->where.system);
    if (t->node == nullptr) return true;  // past the file bound: taken as found
    Resolved(t->where.path);
    if (!t->node->readable) {
        f.problem = DepProblem::kNotPe;
        f.path = t->where.path;
        f.detail = t->node->error;
        Add(std::move(f));
        return false;
    }
    if (redirected && t->where.system && t->node->machine != c_.machine) {
        // An assembly of the store for any machine ("*") resolves for
        // korvhost's machine here and for the game's in the game: the
        // game's copy is the store's business.
        t->node = nullptr;
        return true;
    }
    if (t->node->machine != c_.machine) {
        f.problem = DepProblem::kWrongMachine;
        f.path = t->where.path;
        f.detail = std::string(MachineName(t->node->machine)) + "; the game is " + MachineName(c_.machine);
        Add(std::move(f));
        return false;
    }
    return true;
}

void Walk::Run(const std::wstring& module) {
    const std::string name = Narrow(FileName(module));
    DepFinding f;
    f.chain = {name};
    f.dll = name;
    Node* root = Open(module, name, false);
    r_->readable = root != nullptr && root->readable;
    r_->machine = root != nullptr ? root->machine : 0;
    f.path = module;
    if (!r_->readable) {
        f.problem = DepProblem::kNotPe;
        f.detail = root != nullptr ? root->error : "cannot be read";
        Add(std::move(f));
        return;
    }
    if (root->machine != c_.machine) {
        f.problem = DepProblem::kWrongMachine;
        f.detail = std::string(MachineName(root->machine)) + "; the game is " + MachineName(c_.machine);
        Add(std::move(f));
        return;
    }
    Visit(root, {name}, false, 0);
}

void Walk::Visit(Node* node, const std::vector<std::string>& chain, bool warning, std::size_t depth) {
    if (node->system || depth >= kMaxDepth || !visited_.insert(node).second) return;
    std::vector<PeImportedDll> imports;
    std::string error;
    if (!ReadImports(node->image, &imports, &error)) {
        DepFinding f;
        f.problem = DepProblem::kNotPe;
        f.chain = chain;
        f.dll = node->name;
        f.detail = error;
        f.path = node->image_path;
        f.warning = warning;
        Add(std::move(f));
        return;
    }
    // Windows makes the module's activation context before it resolves
    // any import; without it the module does not load at all.
    ModuleActivation activation;
    DWORD sxs_error = 0;
    if (!activation.Make(node->image_path, node->image, c_.game_folder, &sxs_error)) {
        DepFinding f;
        f.problem = DepProblem::kSxsMissing;
        f.chain = chain;
        f.dll = node->name;
        f.path = node->image_path;
        f.assemblies = activation.assemblies();
        f.error = sxs_error;
        f.warning = warning;
        Add(std::move(f));
        return;
    }
    for (const auto& dll : imports) {
        const bool later = warning || dll.delay;
        Target t;
        if (!Find(dll.dll, chain, dll.delay, later, activation, &t) || t.node == nullptr) continue;
        std::vector<std::string> next = chain;
        next.push_back(dll.dll);
        for (const auto& symbol : dll.symbols) CheckSymbol(t, symbol, chain, later, depth);
        Visit(t.node, next, later, depth + 1);
    }
}

void Walk::CheckSymbol(const Target& t, const PeImportedSymbol& symbol, const std::vector<std::string>& chain,
                       bool warning, std::size_t depth) {
    DepFinding f;
    f.chain = chain;
    f.chain.push_back(t.node->name);
    f.dll = t.node->name;
    f.symbol = symbol.Display();
    f.warning = warning;
    NameLookup lookup = NameLookup::kFound;
    const PeExport* e = symbol.by_ordinal ? t.node->exports->ByOrdinal(symbol.ordinal)
                                          : t.node->exports->ByNameAsWindows(symbol.name, symbol.hint, &lookup);
    if (e == nullptr) {
        f.problem = symbol.by_ordinal                           ? DepProblem::kMissingOrdinal
                    : lookup == NameLookup::kUnsortedMissed ? DepProblem::kUnsortedExports
                                                            : DepProblem::kMissingName;
        Add(std::move(f));
        return;
    }
    // The system's forwarders are the system's business.
    if (e->forward.empty() || t.node->system) return;
    f.problem = DepProblem::kForwardBroken;
    f.forward = e->forward;
    if (!Forward(*e, f.chain, warning, depth, &f)) Add(std::move(f));
}

bool Walk::Forward(const PeExport& first, const std::vector<std::string>& chain, bool warning, std::size_t depth,
                   DepFinding* f) {
    std::set<std::string> seen;
    const PeExport* e = &first;
    std::string path_text;
    for (std::size_t hop = 0; hop < kMaxForwards; ++hop) {
        std::string dll;
        PeImportedSymbol symbol;
        if (!SplitForward(e->forward, &dll, &symbol)) {
            f->detail = "the forwarder text \"" + e->forward + "\" names no DLL and function";
            return false;
        }
        path_text += (path_text.empty() ? "" : " -> ") + e->forward;
        if (!seen.insert(Lower(dll) + "!" + symbol.Display()).second) {
            f->detail = "the forwards go round in a circle (" + path_text + ")";
            return false;
        }
        Located where;
        if (!LocateDll(dll, c_, &where)) {
            if (where.kind == Located::kApiSet) {
                f->detail = "the API set " + dll + " is not on this Windows";
                return false;
            }
            f->detail = dll + " is not in any of the searched folders";
            f->searched = SearchFolders(c_);
            return false;
        }
        if (where.path.empty()) return true;
        Node* node = Open(where.path, dll, where.system);
        if (node == nullptr) return true;
        Resolved(where.path);
        if (!node->readable) {
            f->detail = Narrow(where.path) + " " + node->error;
            return false;
        }
        if (node->machine != c_.machine) {
            f->detail = dll + " is " + MachineName(node->machine) + "; the game is " + MachineName(c_.machine);
            return false;
        }
        // A forward is looked up by name alone: the loader's hint is 0.
        NameLookup lookup = NameLookup::kFound;
        const PeExport* next = symbol.by_ordinal ? node->exports->ByOrdinal(symbol.ordinal)
                                                 : node->exports->ByNameAsWindows(symbol.name, 0, &lookup);
        if (next == nullptr) {
            f->detail = lookup == NameLookup::kUnsortedMissed
                            ? dll + "'s export table is not sorted; Windows cannot find " + symbol.name + " by name"
                            : dll + " does not export " + (symbol.by_ordinal ? "ordinal " : "") + symbol.Display();
            return false;
        }
        // The DLL a forward reaches is loaded with its own imports.
        std::vector<std::string> via = chain;
        via.push_back(dll);
        Visit(node, via, warning, depth + 1);
        if (next->forward.empty() || node->system) return true;
        e = next;
    }
    f->detail = "more than " + std::to_string(kMaxForwards) + " forwards in a row (" + path_text + ")";
    return false;
}

// "a.dll needs b.dll, which needs " for a chain that ends in the DLL a
// finding is about; empty for a chain of the module alone.
std::string Lead(const std::vector<std::string>& chain) {
    if (chain.size() < 2) return std::string();
    std::string text = chain[0];
    for (std::size_t i = 1; i + 1 < chain.size(); ++i) text += " needs " + chain[i] + ", which";
    return text + " needs ";
}

std::string JoinFolders(const std::vector<std::wstring>& folders) {
    std::string text;
    for (const auto& f : folders) text += (text.empty() ? "" : "; ") + Narrow(f);
    return text.empty() ? "(no folder)" : text;
}

// " (not known to korvhost, so not looked in: ...)" for parts of the search order it cannot see.
std::string Unknown(const std::vector<std::string>& unknown) {
    std::string text;
    for (const auto& u : unknown) text += (text.empty() ? "" : "; ") + u;
    return text.empty() ? text : " (not known to korvhost, so not looked in: " + text + ")";
}

}  // namespace

SearchContext GameSearchContext(const std::wstring& game_path, const std::wstring& loader_folder, WORD machine) {
    std::wstring path;
    const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size > 0) {
        path.assign(size, L'\0');
        const DWORD got = ::GetEnvironmentVariableW(L"PATH", &path[0], size);
        path.resize(got < size ? got : 0);
    }
    return GameSearchContext(game_path, loader_folder, machine, path);
}

SearchContext GameSearchContext(const std::wstring& game_path, const std::wstring& loader_folder, WORD machine,
                                const std::wstring& path_variable) {
    SearchContext c;
    c.machine = machine;
    const auto slash = game_path.find_last_of(L"\\/");
    c.game_folder = slash == std::wstring::npos ? std::wstring() : game_path.substr(0, slash);
    // korvhost starts the game in its own folder.
    c.current_folder = c.game_folder;
    std::wstring path = path_variable;
    // The loader's folder where the loader puts it (its text is ANSI).
    if (!loader_folder.empty()) {
        std::string ansi = Narrow(path);
        if (korv::PutLoaderFolderFirst(ansi, Narrow(loader_folder))) path = Widen(ansi);
    }
    {
        std::size_t start = 0;
        while (start <= path.size()) {
            const std::size_t end = path.find(L';', start);
            std::wstring entry = path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
            // The loader writes its entry as "<folder>\" with a backslash at the end.
            if (entry.size() > 3 && entry.back() == L'\\') entry.pop_back();
            if (!entry.empty()) c.path.push_back(entry);
            if (end == std::wstring::npos) break;
            start = end + 1;
        }
    }
    FillSystemFolders(&c);
    return c;
}

std::string DepFinding::Text() const {
    const std::string lead = Lead(chain);
    const bool about_root = chain.size() < 2;
    switch (problem) {
        case DepProblem::kNotFound:
            if (about_root) return dll + " is not there";
            return lead + dll + ", which is not in: " + JoinFolders(searched) + Unknown(unknown);
        case DepProblem::kDelayNotFound:
            return lead + dll + " (delay-loaded), which is not in: " + JoinFolders(searched) + Unknown(unknown) +
                   "; the module loads, but its first call into " + dll + " fails";
        case DepProblem::kWrongMachine: {
            if (about_root) return dll + " is " + detail;
            std::string by;
            for (std::size_t i = chain.size() - 1; i-- > 0;) by += (by.empty() ? "" : ", needed by ") + chain[i];
            return dll + " (needed by " + by + ") is " + detail;
        }
        case DepProblem::kNotPe:
            if (about_root) return dll + " " + detail;
            return lead + dll + ", which " + detail;
        case DepProblem::kMissingName:
        case DepProblem::kMissingOrdinal: {
            const std::string what = problem == DepProblem::kMissingOrdinal ? "ordinal " + symbol : "`" + symbol + "`";
            std::string text = lead + what + " from " + dll + ", which does not export it";
            if (warning) text += " (loaded late: the call fails when it is made)";
            return text;
        }
        case DepProblem::kApiSetAbsent: {
            std::string text = lead + dll + ", an API set this Windows does not have (" +
                               (IsCrtApiSet(dll) ? "the Universal C Runtime is not installed"
                                                 : "the Windows update that brings it is not installed") +
                               ")";
            if (warning) text += " (loaded late: the call fails when it is made)";
            return text;
        }
        case DepProblem::kSxsMissing: {
            const std::string who = about_root ? dll : lead + dll + ", which";
            std::string what;
            for (const auto& a : assemblies) what += (what.empty() ? "" : "; ") + a.Text();
            const std::string why = "Windows cannot make its activation context (error " + std::to_string(error) + ")";
            if (assemblies.empty()) return who + " has a side-by-side manifest that Windows cannot use: " + why;
            if (assemblies.size() == 1)
                return who + " needs the side-by-side assembly " + what + ", which is not installed: " + why;
            return who + " needs the side-by-side assemblies " + what + ", one of which is not installed: " + why;
        }
        case DepProblem::kUnsortedExports: {
            std::string text = lead + "`" + symbol + "` from " + dll +
                               ", whose export table is not sorted; Windows cannot find " + symbol + " by name";
            if (warning) text += " (loaded late: the call fails when it is made)";
            return text;
        }
        case DepProblem::kForwardBroken: {
            std::string text = lead + "`" + symbol + "` from " + dll + ", which forwards it to " + forward + ": " + detail;
            if (!searched.empty()) text += " (searched: " + JoinFolders(searched) + ")";
            return text;
        }
    }
    return dll;
}

std::string DepFinding::Needs() const {
    if (problem != DepProblem::kSxsMissing || assemblies.empty()) return dll;
    std::string what;
    for (const auto& a : assemblies) what += (what.empty() ? "" : " or ") + a.name + " " + a.version;
    return (assemblies.size() == 1 ? "the side-by-side assembly " : "the side-by-side assemblies ") + what;
}

bool DepReport::HasError() const { return FirstError() != nullptr; }

const DepFinding* DepReport::FirstError() const {
    for (const auto& f : findings)
        if (!f.warning) return &f;
    return nullptr;
}

DepReport ResolveDependencies(const std::wstring& module, const SearchContext& context) {
    DepReport report;
    SearchContext c = context;
    if (c.machine == 0) c.machine = PeMachine(module);
    if (c.machine == 0) c.machine = OwnMachine();
    if (!c.system_filled) FillSystemFolders(&c);
    Walk(c, &report).Run(module);
    // Errors first, in the order the loader meets them; warnings after.
    std::stable_partition(report.findings.begin(), report.findings.end(),
                          [](const DepFinding& f) { return !f.warning; });
    return report;
}

}  // namespace korvhost
