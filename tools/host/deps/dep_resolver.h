// Why a module would not load: korvhost follows a module's imports the way
// the Windows loader does for a DLL that the loader in the game loads by full
// path, without loading anything, and names the first real cause as a chain
// ("hzhd3d9.dll needs helper.dll, which is not in: ...").
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "deps/dep_search.h"
#include "deps/sxs_manifest.h"

namespace korvhost {

// The context for a game started from `game_path` in which the loader from
// `loader_folder` runs: PATH as this process has it, with the loader folder
// in front, as the loader puts it.
SearchContext GameSearchContext(const std::wstring& game_path, const std::wstring& loader_folder, WORD machine);
// The same with the game's own PATH (as the loader in the game stated it)
// in place of korvhost's.
SearchContext GameSearchContext(const std::wstring& game_path, const std::wstring& loader_folder, WORD machine,
                                const std::wstring& path_variable);

enum class DepProblem {
    kNotFound,        // a needed DLL is in none of the searched folders
    kWrongMachine,    // a needed DLL is built for the other machine
    kNotPe,           // a needed DLL (or the module itself) is no readable PE image
    kMissingName,     // a needed DLL does not export a name the importer uses
    kMissingOrdinal,  // ... nor an ordinal
    kUnsortedExports, // it has the name, but its name table is unsorted and the loader's search misses it
    kForwardBroken,   // an export forwards to a DLL or name that is not there
    kDelayNotFound,   // a delay-loaded DLL is missing: the module loads, the first call fails
    kApiSetAbsent,    // a needed API set is not on this Windows (dll names the set)
    kSxsMissing,      // Windows cannot make the module's activation context: a side-by-side
                      // assembly its manifest names is not there (dll: the module, assemblies: what it names)
};

struct DepFinding {
    DepProblem problem = DepProblem::kNotFound;
    bool warning = false;                    // true for delay loads: the module still loads
    std::vector<std::string> chain;          // file names from the module down to `dll`
    std::string dll;                         // the DLL the finding is about
    std::string symbol;                      // the import ("Foo" or "#12"), when it is about one
    std::vector<std::string> unknown;        // kNotFound, kDelayNotFound: parts of the search order not known
    std::vector<std::wstring> searched;      // folders looked in, for kNotFound and kDelayNotFound (and
                                             // kForwardBroken when the forward's DLL is missing)
    std::string detail;                      // kNotPe: what is wrong with the file ("is no Windows module");
                                             // kWrongMachine: "64-bit (x64); the game is 32-bit (x86)";
                                             // kForwardBroken: why the forward fails
    std::wstring path;                       // the file the finding is about, when one was found; for
                                             // kNotFound, the file a side-by-side assembly should hold
    std::string forward;                     // kForwardBroken: the forwarder text ("dep_helper.no_such_fn")
    std::vector<AssemblyIdentity> assemblies;  // kSxsMissing: the dependent assemblies of the manifest
    DWORD error = 0;                         // kSxsMissing: the Windows error of making the context
    // One line: "hzhd3d9.dll needs helper.dll, which is not in: <folders>",
    // "hzhd3d9.dll needs `Foo` from bar.dll, which does not export it",
    // "helper.dll (needed by hzhd3d9.dll) is 64-bit (x64); the game is 32-bit (x86)".
    std::string Text() const;
    // What the module needs that is not there, briefly: the DLL, or for
    // kSxsMissing "the side-by-side assembly Microsoft.VC90.CRT 9.0.21022.8".
    std::string Needs() const;
};

struct DepReport {
    bool readable = false;                   // the module itself is a PE image that could be read
    WORD machine = 0;                        // the module's own machine
    std::vector<DepFinding> findings;        // errors first (the first is the likeliest cause), then warnings
    std::vector<std::wstring> resolved;      // every dependency found, each once, full paths
    bool HasError() const;                   // a finding that stops the module from loading
    // The first finding that stops the module from loading, or nullptr.
    const DepFinding* FirstError() const;
};

// Follows `module`'s import and delay-load tables recursively, each file
// once, checking every import by name or ordinal against the exports of the
// DLL found (forwarders followed, cycles ended). Never trusts the file: any
// size, count, offset or address that does not fit ends in a finding, never
// in a crash or a hang. The system's own DLLs (KnownDLLs, the system and
// Windows folders, modules already in the game) are checked for the imports
// asked of them but their own imports are taken as sound. A module of
// another machine than context.machine gives one kWrongMachine finding for
// itself (chain: just its name). Bounds: 256 files, a chain 64 deep, 16
// forwards in a row.
DepReport ResolveDependencies(const std::wstring& module, const SearchContext& context);

}  // namespace korvhost
