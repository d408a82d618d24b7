#include "deps/sxs_context.h"

#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "pe/pe_resources.h"

namespace korvhost {

namespace {

constexpr WORD kManifestType = 24;  // RT_MANIFEST
constexpr WORD kExeManifest = 1;    // CREATEPROCESS_MANIFEST_RESOURCE_ID
constexpr WORD kDllManifest = 2;    // ISOLATIONAWARE_MANIFEST_RESOURCE_ID

// Activates a context for the scope of a lookup.
class Activated {
public:
    explicit Activated(HANDLE context) { ok_ = ::ActivateActCtx(context, &cookie_) != FALSE; }
    ~Activated() {
        if (ok_) ::DeactivateActCtx(0, cookie_);
    }
    Activated(const Activated&) = delete;
    Activated& operator=(const Activated&) = delete;
    bool ok() const { return ok_; }

private:
    ULONG_PTR cookie_ = 0;
    bool ok_ = false;
};

bool EndsWithNoCase(const std::wstring& text, const std::wstring& tail) {
    return text.size() >= tail.size() && LowerW(text.substr(text.size() - tail.size())) == LowerW(tail);
}

// The file of `dll` in the assembly at roster index `index` of `context`:
// an assembly of the Windows store keeps its files in
// <Windows>\WinSxS\<its directory name>, next to whose name its manifest is
// named in WinSxS\Manifests; a private assembly keeps them beside its manifest.
bool AssemblyFile(HANDLE context, DWORD index, const std::wstring& dll, std::wstring* path) {
    SIZE_T need = 0;
    ::QueryActCtxW(0, context, &index, AssemblyDetailedInformationInActivationContext, nullptr, 0, &need);
    if (need < sizeof(ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION) || need > (1u << 20)) return false;
    std::vector<unsigned char> buffer(need);
    if (!::QueryActCtxW(0, context, &index, AssemblyDetailedInformationInActivationContext, buffer.data(), need,
                        &need))
        return false;
    const auto* info = reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(buffer.data());
    if (info->lpAssemblyManifestPath == nullptr) return false;
    const std::wstring manifest(info->lpAssemblyManifestPath, info->ulManifestPathLength / sizeof(wchar_t));
    const std::wstring directory = info->lpAssemblyDirectoryName == nullptr
                                       ? std::wstring()
                                       : std::wstring(info->lpAssemblyDirectoryName,
                                                      info->ulAssemblyDirectoryNameLength / sizeof(wchar_t));
    const std::wstring windows = WindowsFolder();
    if (!directory.empty() && !windows.empty() && EndsWithNoCase(manifest, L"\\" + directory + L".manifest")) {
        *path = windows + L"\\WinSxS\\" + directory + L"\\" + dll;
        return true;
    }
    const auto slash = manifest.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return false;
    *path = manifest.substr(0, slash + 1) + dll;
    return true;
}

}  // namespace

ModuleActivation::~ModuleActivation() {
    if (context_ != INVALID_HANDLE_VALUE) ::ReleaseActCtx(context_);
}

bool ModuleActivation::Make(const std::wstring& path, const PeImage& image, const std::wstring& app_folder,
                            DWORD* error) {
    *error = 0;
    const WORD id = image.is_dll() ? kDllManifest : kExeManifest;
    ByteView data;
    std::string damage;
    if (FindResourceData(image, kManifestType, id, &data, &damage) != ResourceLookup::kFound) return true;
    has_manifest_ = true;
    std::string text;
    for (std::size_t i = 0; i < data.size(); ++i) {
        unsigned char c = 0;
        data.Read(i, &c);
        text += static_cast<char>(c);
    }
    assemblies_ = DependentAssemblies(text);
    const std::wstring full = FullPath(path);
    ACTCTXW actctx{};
    actctx.cbSize = sizeof(actctx);
    actctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    actctx.lpSource = full.c_str();
    actctx.lpResourceName = MAKEINTRESOURCEW(id);
    // Private assemblies are looked for in the game's folder, not korvhost's.
    if (!app_folder.empty()) {
        actctx.dwFlags |= ACTCTX_FLAG_ASSEMBLY_DIRECTORY_VALID;
        actctx.lpAssemblyDirectory = app_folder.c_str();
    }
    context_ = ::CreateActCtxW(&actctx);
    if (context_ != INVALID_HANDLE_VALUE) return true;
    *error = ::GetLastError();
    if (*error == 0) *error = ERROR_SXS_CANT_GEN_ACTCTX;
    return false;
}

bool ModuleActivation::Redirect(const std::string& dll, std::wstring* path) const {
    if (context_ == INVALID_HANDLE_VALUE) return false;
    std::wstring name = Widen(dll);
    if (name.find(L'.') == std::wstring::npos) name += L".dll";
    Activated active(context_);
    if (!active.ok()) return false;
    ACTCTX_SECTION_KEYED_DATA data{};
    data.cbSize = sizeof(data);
    if (!::FindActCtxSectionStringW(FIND_ACTCTX_SECTION_KEY_RETURN_HACTCTX, nullptr,
                                    ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, name.c_str(), &data))
        return false;
    // Only this module's context counts: korvhost's own (or the system's
    // default) is not the game's.
    const bool ours = data.hActCtx == context_;
    const bool found = ours && AssemblyFile(data.hActCtx, data.ulAssemblyRosterIndex, name, path);
    if (data.hActCtx != nullptr) ::ReleaseActCtx(data.hActCtx);
    return found;
}

}  // namespace korvhost
