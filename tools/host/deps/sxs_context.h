// The activation context Windows makes from a module's embedded manifest
// before it resolves the module's imports: a DLL named by a dependent
// assembly (MSVCR90.dll, comctl32.dll 6) is taken from that assembly, not
// searched for, and an assembly that is not there stops the load.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "deps/sxs_manifest.h"
#include "pe/pe_image.h"

namespace korvhost {

class ModuleActivation {
public:
    ModuleActivation() = default;
    ~ModuleActivation();
    ModuleActivation(const ModuleActivation&) = delete;
    ModuleActivation& operator=(const ModuleActivation&) = delete;

    // Reads the manifest of `image` (file `path`): resource 24/2 for a DLL,
    // 24/1 for an EXE. False when it has one and Windows cannot make its
    // context: *error is the Windows error, `assemblies` what it names.
    // True (and no context) when it has none. `app_folder` is where private
    // assemblies are looked for (the game's folder).
    bool Make(const std::wstring& path, const PeImage& image, const std::wstring& app_folder, DWORD* error);

    bool has_manifest() const { return has_manifest_; }
    const std::vector<AssemblyIdentity>& assemblies() const { return assemblies_; }

    // Where the context takes `dll` from; false when it does not redirect it.
    // *path is the file the assembly holds (which may be missing).
    bool Redirect(const std::string& dll, std::wstring* path) const;

private:
    HANDLE context_ = INVALID_HANDLE_VALUE;
    bool has_manifest_ = false;
    std::vector<AssemblyIdentity> assemblies_;
};

}  // namespace korvhost
