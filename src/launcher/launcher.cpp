#include "launcher/launcher.h"

#include <cstdio>
#include <cstring>

#include "log/daz_lines.h"
#include "log/debug_stream.h"
#include "launcher/path_room.h"
#include "util/bounded_format.h"
#include "util/get_export.h"

ZeveVAZOdurever::~ZeveVAZOdurever() {
    // Without a successful Release the modules stay in the process. A module
    // that was found already loaded carries no reference of ours and is never
    // freed here: another holder still uses it.
    if (m_bReleased == 0) {
        m_hHzhd3dModule = nullptr;
        m_hTeamModule = nullptr;
        m_hLuaModule = nullptr;
        m_hToluaModule = nullptr;
    }
    if (!m_bOwnsHzhd3dModule) m_hHzhd3dModule = nullptr;
    if (!m_bOwnsTeamModule) m_hTeamModule = nullptr;
    for (HMODULE* handle : {&m_hHzhd3dModule, &m_hTeamModule, &m_hLuaModule, &m_hToluaModule}) {
        if (*handle != nullptr) {
            ::FreeLibrary(*handle);
            *handle = nullptr;
        }
    }
}

bool ZeveVAZOdurever::setLoadPath(const char* loadPath) {
    if (loadPath == nullptr || std::strlen(loadPath) >= sizeof(m_szLoadPath)) {
        m_szLoadPath[0] = '\0';
        return false;
    }
    std::memset(m_szLoadPath, 0, sizeof(m_szLoadPath));
    std::memcpy(m_szLoadPath, loadPath, std::strlen(loadPath));
    return true;
}

int ZeveVAZOdurever::LoadzirOZAModule(const char* loadPath) {
    // An empty folder (the loader's own path did not fit the room it is read
    // into) would make every path below relative to the drive root.
    if (loadPath == nullptr || loadPath[0] == '\0') return 0;

    // Common.dll lies in the parent folder of the loader's folder.
    char comm_path[korv::kPathRoom] = {};
    std::string parent(loadPath);
    const auto slash = parent.find_last_of('\\');
    if (slash != std::string::npos) parent.resize(slash);
    if (korv::form_path(comm_path, parent.c_str(), "Common.dll")) {
        korv::daz::WriteLine(debug_out, korv::daz::kCommonPath, comm_path);
        HMODULE hComm = ::LoadLibraryA(comm_path);
        korv::daz::WriteLine(debug_out, korv::daz::kCommonHandle, static_cast<const void*>(hComm));
        if (hComm != nullptr) {
            m_fnCounterA = korv::get_export<korv::api::CounterA>(hComm);
            korv::daz::WriteLine(debug_out, korv::daz::kCounterFunction, reinterpret_cast<const void*>(m_fnCounterA));
        }
    }

    if (!setLoadPath(loadPath)) {
        korv::daz::WriteLine(debug_out, korv::daz::kLoaderFolderTooLong, loadPath);
        return 0;
    }
    char line[1024] = {};
    korv::format_bounded(line, sizeof(line), korv::daz::kLoaderFolder, m_szLoadPath);
    ::OutputDebugStringA(line);

    if (parseConfig() == 0) return 0;
    if (parseGameConfig() == 0) return 0;
    if (m_vecGames.empty()) return 0;
    if (addDllPath(loadPath) == 0) return 0;

    for (const auto& game : m_vecGames) {
        if (checkConfig(*game) == 1) {
            runModule(*game);
            break;
        }
    }
    return 1;
}
