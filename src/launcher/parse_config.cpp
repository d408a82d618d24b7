#include <windows.h>
#include <shlwapi.h>

#include <string>
#include <vector>

#include "launcher/draw_choice.h"
#include "launcher/launcher.h"
#include "launcher/path_room.h"
#include "util/bounded_format.h"
#include "util/profile_section.h"
#include "log/daz_lines.h"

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
void read_list(const korv::ProfileSection& config, int generation, std::vector<std::string>& list) {
    char value[256] = {};
    for (int n = 1; n <= kMaxExtDlls; ++n) {
        if (config.Text(korv::ExtensionKey(generation, static_cast<std::size_t>(n - 1)).c_str(), value) == 0) break;
        list.emplace_back(value);
    }
}

}  // namespace

int ZeveVAZOdurever::parseConfig() {
    char path[korv::kPathRoom] = {};
    if (!korv::form_path(path, m_szLoadPath, "daz_config.ini")) return 0;

    char line[1024] = {};
    korv::format_bounded(line, sizeof(line), korv::daz::kConfigPath, path);
    ::OutputDebugStringA(line);

    if (!::PathFileExistsA(path)) return 0;

    const korv::ProfileSection config(kSection, path,
                                      korv::SectionOccursOnce(korv::ProfileSectionNames(path), kSection));
    for (const int generation : {korv::kDirect3D8, korv::kDirect3D9, korv::kDirect3D11}) {
        read_field(config, korv::DrawModuleKey(generation), korv::DrawModuleBase(m_dazConfig, generation));
    }
    for (const int generation : {korv::kDirect3D8, korv::kDirect3D9, korv::kDirect3D11}) {
        read_list(config, generation, *korv::ExtensionModules(m_dazConfig, generation));
    }
    read_field(config, "ziroza", m_dazConfig.ziroza);
    read_field(config, "hzhd3dcfg", m_dazConfig.hzhd3dcfg);
    return 1;
}
