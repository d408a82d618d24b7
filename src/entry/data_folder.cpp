#include "entry/data_folder.h"

#include <windows.h>
#include <shlobj.h>

#include "util/paths.h"

namespace {

// CSIDL_COMMON_APPDATA with CSIDL_FLAG_CREATE: the folder shared by all users,
// created by the shell when it is missing.
constexpr int kCommonAppDataCreate = 0x8023;

}  // namespace

std::wstring GetDataFolderW() {
    wchar_t base[260] = {};
    const HRESULT hr = ::SHGetFolderPathW(nullptr, kCommonAppDataCreate, nullptr, 0, base);
    if (hr < 0) return GetModuleDirW(nullptr);
    base[259] = L'\0';
    std::wstring folder = std::wstring(base) + L"\\Korvantis";
    ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    return folder;
}

std::string GetDataFolderA() {
    char base[260] = {};
    const HRESULT hr = ::SHGetFolderPathA(nullptr, kCommonAppDataCreate, nullptr, 0, base);
    if (hr < 0) return GetModuleDirA(nullptr);
    base[259] = '\0';
    std::string folder = std::string(base) + "\\Korvantis";
    ::SHCreateDirectoryExA(nullptr, folder.c_str(), nullptr);
    return folder;
}
