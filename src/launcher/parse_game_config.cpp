#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "launcher/game_sections.h"
#include "launcher/launcher.h"
#include "launcher/path_room.h"
#include "util/bounded_format.h"
#include "util/profile_file.h"
#include "util/profile_section.h"
#include "log/daz_lines.h"

namespace {

constexpr int kMaxCheckModules = 10;
// Without the file's section list every "Game%d" up to the count costs a file
// read under the loader lock, and a count such as -1 (4294967295) would keep
// the game waiting for hours. No installation lists anywhere near this many
// games (the largest the benchmark builds has 1000), and the list is missing
// only for a file of over 16 million characters of section names.
constexpr unsigned kMaxCountWithoutSectionList = 4096;

// Section `name` of the file at `path`; `unique` when it certainly occurs
// once, `file` when the file was read whole (its text then answers the keys).
korv::ProfileSection open_section(const char* name, const char* path, bool unique, const korv::ProfileFile* file) {
    if (file != nullptr && unique) {
        int occurs = 0;
        return korv::ProfileSection(name, path, file->SectionText(name, &occurs));
    }
    return korv::ProfileSection(name, path, unique);
}

}  // namespace

// Reads `section` into a record; false when it is not active.
bool ZeveVAZOdurever::readGameSection(const korv::ProfileSection& section) {
    const UINT runflag = section.Integer("runflag");
    if (runflag == 0) return false;

    char key[256] = {};
    char value[256] = {};
    char line[1024] = {};
    auto game = std::make_unique<GameRecord>();
    game->runflag = runflag;
    for (int n = 1; n <= kMaxCheckModules; ++n) {
        std::snprintf(key, sizeof(key), "checkmodule%d", n);
        if (section.Text(key, value) == 0) break;
        korv::format_bounded(line, sizeof(line), korv::daz::kCheckModuleName, n, value);
        ::OutputDebugStringA(line);
        game->checkmodule.emplace_back(value);
    }
    section.Text("tid", value);
    game->tid = value;
    section.Text("tit", value);
    game->tit = value;
    game->ignoreinput = section.Integer("ignoreinput") != 0;
    section.Text("drawmodule", value);
    game->drawmodule = value;
    section.Text("teammodule", value);
    game->teammodule = value;
    m_vecGames.push_back(std::move(game));
    return true;
}

int ZeveVAZOdurever::parseGameConfig() {
    char path[korv::kPathRoom] = {};
    if (!korv::form_path(path, m_szLoadPath, m_dazConfig.ziroza.c_str(), ".ini")) return 0;

    char line[1024] = {};
    korv::format_bounded(line, sizeof(line), korv::daz::kGamesPath, path);
    ::OutputDebugStringA(line);

    WIN32_FIND_DATAA found;
    HANDLE find = ::FindFirstFileA(path, &found);
    if (find == INVALID_HANDLE_VALUE) return 0;
    ::FindClose(find);

    // A file in the plain form is read once, and every answer comes from that
    // one read; any other file is read through the profile functions, a
    // section or a key per call.
    korv::ProfileFile file;
    const bool read_once = file.Read(path);
    unsigned gamecount = 0;
    int occurs = 0;
    std::vector<wchar_t> config_text = read_once ? file.SectionText("CONFIG", &occurs) : std::vector<wchar_t>();
    if (read_once && occurs <= 1) {
        const korv::ProfileSection config("CONFIG", path, std::move(config_text));
        gamecount = config.Integer("gamecount");
    } else {
        gamecount = static_cast<unsigned>(::GetPrivateProfileIntA("CONFIG", "gamecount", 0, path));
    }

    // Sections "Game%d" for i = 1 .. gamecount, in order. Only the sections
    // the file has can give a record (a missing one has no "runflag"), so
    // when the file's section names can be had, only those are read: the same
    // records, and a count such as 2147483647 does not keep the game waiting
    // on billions of file reads. A section certainly named so, once, is read
    // whole, with one call instead of one per key.
    std::vector<std::pair<unsigned, bool>> sections;
    std::vector<std::wstring> names;
    if (read_once) {
        sections = korv::GameSections(file.Names());
    } else if (korv::ProfileSectionNamesW(path, &names)) {
        sections = korv::GameSections(names);
    } else if (gamecount > kMaxCountWithoutSectionList) {
        // Without the list, a count beyond any installation is taken as no
        // game: reading only its first sections would make records depend on
        // where a limit falls.
        korv::format_bounded(line, sizeof(line), korv::daz::kGamecountTooLarge, gamecount);
        ::OutputDebugStringA(line);
        return 1;
    } else {
        for (unsigned i = 1; i <= gamecount; ++i) sections.emplace_back(i, false);
    }

    char section_name[256] = {};
    for (const auto& section : sections) {
        if (section.first > gamecount) break;
        ::wsprintfA(section_name, "Game%d", static_cast<int>(section.first));
        if (readGameSection(open_section(section_name, path, section.second, read_once ? &file : nullptr)))
            m_vecGames.back()->section = section_name;
    }
    return 1;
}
