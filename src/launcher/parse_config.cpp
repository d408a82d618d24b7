#include <windows.h>
#include <shlwapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "launcher/path_room.h"
#include "util/bounded_format.h"

namespace {

constexpr char kSection[] = "hzhcfg";
constexpr int kMaxExtDlls = 40;

// Values have room for 254 characters; a longer one is cut by the platform.
DWORD read_value(const char* key, const char* fallback, char (&value)[256], const char* path) {
    value[0] = '\0';
    return ::GetPrivateProfileStringA(kSection, key, fallback, value, 255, path);
}

void read_field(const char* key, std::string& field, const char* path) {
    char value[256] = {};
    if (read_value(key, nullptr, value, path) != 0) field = value;
}

// Numbered keys run from 1 without a gap: the first missing or empty key ends
// the list.
void read_list(const char* key_format, std::vector<std::string>& list, const char* path) {
    char key[256] = {};
    char value[256] = {};
    for (int n = 1; n <= kMaxExtDlls; ++n) {
        std::snprintf(key, sizeof(key), key_format, n);
        if (read_value(key, "", value, path) == 0) break;
        list.emplace_back(value);
    }
}

}  // namespace

int ZeveVAZOdurever::parseConfig() {
    char path[korv::kPathRoom] = {};
    if (!korv::form_path(path, m_szLoadPath, "daz_config.ini")) return 0;

    char line[1024] = {};
    korv::format_bounded(line, sizeof(line), "DAZ: parseConfig path is %s", path);
    ::OutputDebugStringA(line);

    if (!::PathFileExistsA(path)) return 0;

    read_field("hzhd3d8", m_dazConfig.hzhd3d8, path);
    read_field("hzhd3d9", m_dazConfig.hzhd3d9, path);
    read_field("hzhd3d11", m_dazConfig.hzhd3d11, path);
    read_list("hzhd3d8_ext_dll%d", m_dazConfig.hzhd3d8_ext_dll, path);
    read_list("hzhd3d9_ext_dll%d", m_dazConfig.hzhd3d9_ext_dll, path);
    read_list("hzhd3d11_ext_dll%d", m_dazConfig.hzhd3d11_ext_dll, path);
    read_field("ziroza", m_dazConfig.ziroza, path);
    read_field("hzhd3dcfg", m_dazConfig.hzhd3dcfg, path);
    return 1;
}
