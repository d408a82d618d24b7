#include <windows.h>
#include <shlwapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "launcher/path_room.h"
#include "util/bounded_format.h"
#include "util/profile_section.h"

namespace {

constexpr char kSection[] = "hzhcfg";
constexpr int kMaxExtDlls = 40;

// Values have room for 254 characters; a longer one is cut as the profile
// functions cut it. A missing key reads as the empty text.
void read_field(const korv::ProfileSection& config, const char* key, std::string& field) {
    char value[256] = {};
    if (config.Text(key, value) != 0) field = value;
}

// Numbered keys run from 1 without a gap: the first missing or empty key ends
// the list.
void read_list(const korv::ProfileSection& config, const char* key_format, std::vector<std::string>& list) {
    char key[256] = {};
    char value[256] = {};
    for (int n = 1; n <= kMaxExtDlls; ++n) {
        std::snprintf(key, sizeof(key), key_format, n);
        if (config.Text(key, value) == 0) break;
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

    const korv::ProfileSection config(kSection, path,
                                      korv::SectionOccursOnce(korv::ProfileSectionNames(path), kSection));
    read_field(config, "hzhd3d8", m_dazConfig.hzhd3d8);
    read_field(config, "hzhd3d9", m_dazConfig.hzhd3d9);
    read_field(config, "hzhd3d11", m_dazConfig.hzhd3d11);
    read_list(config, "hzhd3d8_ext_dll%d", m_dazConfig.hzhd3d8_ext_dll);
    read_list(config, "hzhd3d9_ext_dll%d", m_dazConfig.hzhd3d9_ext_dll);
    read_list(config, "hzhd3d11_ext_dll%d", m_dazConfig.hzhd3d11_ext_dll);
    read_field(config, "ziroza", m_dazConfig.ziroza);
    read_field(config, "hzhd3dcfg", m_dazConfig.hzhd3dcfg);
    return 1;
}
