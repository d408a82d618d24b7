// League of Legends version gate: the host executable's file version plus
// ".R1" must equal the "nowver" that loladdr.ini holds for the selected server.
#include <windows.h>
#include <shlobj.h>

#include <cwchar>
#include <string>

#include "launcher/launcher.h"
#include "launcher/path_room.h"
#include "log/debug_stream.h"
#include "util/bounded_format.h"
#include "util/file_version.h"
#include "util/paths.h"
#include "util/strconv.h"
#include "log/daz_lines.h"

namespace {

// CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE
constexpr int kCommonAppDataCreate = 0x8023;

}  // namespace

int ZeveVAZOdurever::getGameVerTest() {
    // Tool.ini lies one folder above the loader's own folder.
    std::wstring parent = ToWideString(m_szLoadPath, 0);
    const auto slash = parent.find_last_of(L'\\');
    if (slash != std::wstring::npos) parent.resize(slash);

    wchar_t path[korv::kPathRoom] = {};
    if (!korv::form_path_w(path, parent.c_str(), L"Tool.ini")) return 0;
    korv::daz::WriteLine(wdebug_out, korv::daz::kToolIniPath, path);
    if (!PathExistsW(path, 2)) {
        korv::daz::WriteLine(wdebug_out, korv::daz::kToolIniMissing);
        return 0;
    }
    return static_cast<int>(::GetPrivateProfileIntW(L"Tarnix", L"gameVerTest", 0, path));
}

int ZeveVAZOdurever::checkGameVersion() {
    wchar_t folder[korv::kPathRoom] = {};
    wchar_t common[MAX_PATH] = {};
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, kCommonAppDataCreate, nullptr, 0, common))) {
        if (!korv::format_bounded_w(folder, korv::kPathRoom, L"%ls\\Korvantis\\Lol", common)) {
            korv::daz::WriteLine(wdebug_out, korv::daz::kPathTooLong, std::wstring(common) + L"\\Korvantis\\Lol");
            return 0;
        }
        ::SHCreateDirectoryExW(nullptr, folder, nullptr);
    } else {
        // Both buffers hold 259 characters and a NUL.
        std::wcsncpy(folder, GetExeDirW(), korv::kPathRoom - 1);
    }

    wchar_t path[korv::kPathRoom] = {};
    if (!korv::form_path_w(path, folder, L"loladdr.ini")) return 0;
    korv::daz::WriteLine(wdebug_out, korv::daz::kAddressFile, path);

    if (!PathExistsW(path, 2)) {
        korv::daz::WriteLine(wdebug_out, korv::daz::kAddressFileMissing, path);
        if (m_fnCounterA != nullptr) m_fnCounterA("Korvantis", "loladdr.ini not exist", 1);
        return 0;
    }

    const wchar_t* section = getGameVerTest() != 0 ? L"EXPERVER" : L"CURRENTVER";
    korv::daz::WriteLine(wdebug_out, korv::daz::kServer, section);

    wchar_t expected[50] = {};
    ::GetPrivateProfileStringW(section, L"nowver", L"", expected, 50, path);

    std::wstring version;
    GetFileVersionString(GetExePathW(), version);
    version += L".R1";
    return version == expected ? 1 : 0;
}
