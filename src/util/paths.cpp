#include "util/paths.h"

#include <cwchar>

namespace {

constexpr DWORD kPathRoom = 260;

// A module path that filled the whole room may have been cut by the platform;
// a cut path names another file, so it counts as unreadable.
template <class Char, class GetName>
std::basic_string<Char> module_dir(HMODULE module, GetName get_name) {
    std::basic_string<Char> dir(kPathRoom, Char(0));
    const DWORD len = get_name(module, &dir[0], kPathRoom);
    if (len == 0 || len >= kPathRoom) return {};
    dir.resize(len);
    const auto slash = dir.find_last_of(Char('\\'));
    if (slash != std::basic_string<Char>::npos) dir.resize(slash);
    return dir;
}

wchar_t g_exe_dir[kPathRoom];
wchar_t g_exe_path[kPathRoom];
wchar_t g_module_name[kPathRoom];

}  // namespace

std::string GetModuleDirA(HMODULE module) {
    return module_dir<char>(module, ::GetModuleFileNameA);
}

std::wstring GetModuleDirW(HMODULE module) {
    return module_dir<wchar_t>(module, ::GetModuleFileNameW);
}

bool PathExistsW(const wchar_t* path, int mode) {
    if (path == nullptr) return false;
    const DWORD attributes = ::GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && mode == 1) return true;
    if (attributes != 0 && (mode & 2) != 0) return true;
    return false;
}

void CopyExePathW(wchar_t* buffer) {
    wchar_t local[kPathRoom] = {};
    const DWORD len = ::GetModuleFileNameW(nullptr, local, kPathRoom);
    if (len >= kPathRoom) local[0] = L'\0';
    local[kPathRoom - 1] = L'\0';
    ::lstrcpyW(buffer, local);
}

const wchar_t* GetExeDirW() {
    std::wmemset(g_exe_dir, 0, kPathRoom);
    CopyExePathW(g_exe_dir);
    wchar_t* slash = std::wcsrchr(g_exe_dir, L'\\');
    if (slash != nullptr) *slash = L'\0';
    return g_exe_dir;
}

const wchar_t* GetExePathW() {
    std::wmemset(g_exe_path, 0, kPathRoom);
    CopyExePathW(g_exe_path);
    return g_exe_path;
}

const wchar_t* GetModuleNameW(HMODULE module) {
    std::wmemset(g_module_name, 0, kPathRoom);
    const DWORD len = ::GetModuleFileNameW(module, g_module_name, kPathRoom);
    if (len >= kPathRoom) g_module_name[0] = L'\0';
    g_module_name[kPathRoom - 1] = L'\0';
    const wchar_t* slash = std::wcsrchr(g_module_name, L'\\');
    return slash != nullptr ? slash + 1 : g_module_name;
}
