// Why a module the loader loads will not load, or did not: the file itself
// (missing, a folder, another machine), then its dependencies through the
// resolver, then its own DllMain. check and the run/attach summary both
// explain a module with this, so that the two tools give one cause and one
// fix for the same file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "deps/dep_resolver.h"

namespace korvhost {

// A module the loader loads and what brings it in: "extension module" and
// "daz_config.ini [hzhcfg] hzhd3d9_ext_dll1", "team module" and
// "hzhpip.ini [Game1] teammodule".
struct ModuleUse {
    std::string role;
    std::string key;
};

struct ModuleVerdict {
    bool fails = false;                  // the module will not load (or did not)
    std::string cause;                   // one line, naming the file or dependency at fault
    std::string fix;                     // what the user does
    std::vector<std::string> warnings;   // it loads, but something it uses later is missing
    std::vector<std::string> notes;      // "cause; fix" pairs for warnings, same order
};

// Explains `path` for a game described by `context`. `failed` tells that the
// load was tried and the module is not in the game; `error` is the Windows
// error it gave, 0 when unknown (the loader logs it for the draw module
// only). A module whose file and dependencies are all sound fails only in a
// DllMain: that is a cause only when `failed`.
ModuleVerdict ExplainModule(const std::wstring& path, const ModuleUse& use, const SearchContext& context,
                            bool failed, DWORD error);

// The fix for a dependency finding: for the MinGW C++ runtime, link it
// statically or ship its DLLs beside the module.
std::string DependencyFix(const DepFinding& finding, const std::wstring& module);

// The system's text for a load error with its %1 filled by the module's path:
// "Bad EXE format for C:\...\x.dll. (error 193)".
std::string LoadErrorText(DWORD code, const std::wstring& module);

// What a load error means for a module file, briefly.
std::string LoadErrorMeaning(DWORD code);

}  // namespace korvhost
