#include "entry/config_dir.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>

#include "entry/data_folder.h"

std::wstring LoadControlDir(const std::wstring& module_dir, bool create) {
    // The data folder serves when no "config" folder can be had beside the
    // loader: a file of that name is no folder (loadcontrol.ini could never be
    // written into it, and every start would be allowed), and an unreadable
    // module folder would put "\config" in the drive root.
    std::wstring config_dir;
    if (!module_dir.empty()) {
        config_dir = module_dir + L"\\config";
        bool usable = false;
        if (create) {
            ::SHCreateDirectoryExW(nullptr, config_dir.c_str(), nullptr);
            usable = ::PathIsDirectoryW(config_dir.c_str()) != FALSE;
        } else {
            const DWORD attr = ::GetFileAttributesW(config_dir.c_str());
            usable = attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
        }
        // loadcontrol.ini must also fit the 259 characters the profile
        // functions take: a longer path can never be written, and every start
        // would be allowed.
        if (!usable || config_dir.size() + std::wcslen(L"\\loadcontrol.ini") > 259) config_dir.clear();
    }
    if (config_dir.empty()) config_dir = GetDataFolderW();
    return config_dir;
}
