#include <windows.h>

#include <string>
#include <vector>

#include "launcher/draw_choice.h"
#include "launcher/launcher.h"
#include "launcher/module_path.h"
#include "util/bounded_format.h"
#include "log/daz_lines.h"

void ZeveVAZOdurever::loadExtDll() {
    char line[1024] = {};
    korv::format_bounded(line, sizeof(line), korv::daz::kExtensionsBegin, m_nDxVersion);
    ::OutputDebugStringA(line);

    const std::vector<std::string>* list = korv::ExtensionModules(m_dazConfig, m_nDxVersion);
    if (list == nullptr) return;

    // Handles are not kept: extension modules stay for the life of the process.
    // One that fails to load (or whose path has no room) is passed over.
    for (const std::string& entry : *list) {
        const korv::ModulePath path(m_szLoadPath, entry.c_str());
        korv::format_bounded(line, sizeof(line), korv::daz::kExtensionPath, path.text.c_str());
        ::OutputDebugStringA(line);
        DWORD error = ERROR_SUCCESS;
        path.load(&error);
    }
}
