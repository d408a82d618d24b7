#include <windows.h>

#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "launcher/module_path.h"
#include "util/bounded_format.h"

void ZeveVAZOdurever::loadExtDll() {
    char line[1024] = {};
    korv::format_bounded(line, sizeof(line), "DAZ: begin load extdll, version %d", m_nDxVersion);
    ::OutputDebugStringA(line);

    const std::vector<std::string>* list = nullptr;
    switch (m_nDxVersion) {
        case 1: list = &m_dazConfig.hzhd3d8_ext_dll; break;
        case 2: list = &m_dazConfig.hzhd3d9_ext_dll; break;
        case 3: list = &m_dazConfig.hzhd3d11_ext_dll; break;
        default: return;
    }

    // Handles are not kept: extension modules stay for the life of the process.
    // One that fails to load (or whose path has no room) is passed over.
    for (const std::string& entry : *list) {
        const korv::ModulePath path(m_szLoadPath, entry.c_str());
        korv::format_bounded(line, sizeof(line), "DAZ: load ext dll path %s", path.text.c_str());
        ::OutputDebugStringA(line);
        DWORD error = ERROR_SUCCESS;
        path.load(&error);
    }
}
