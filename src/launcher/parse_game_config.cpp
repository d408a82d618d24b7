#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "launcher/launcher.h"
#include "launcher/path_room.h"
#include "util/ascii.h"
#include "util/bounded_format.h"
#include "util/profile_file.h"
#include "util/profile_section.h"

namespace {

constexpr int kMaxCheckModules = 10;
// Without the file's section list every "Game%d" up to the count costs a file
// read under the loader lock, and a count such as -1 (4294967295) would keep
// the game waiting for hours. No installation lists anywhere near this many
// games (the largest the benchmark builds has 1000), and the list is missing
// only for a file of over 16 million characters of section names.
constexpr unsigned kMaxCountWithoutSectionList = 4096;

// What a name in the file's section list says about the game sections.
struct GameSection {
    unsigned number;  // the i for which "Game%d" may be this section; 0: none
    bool certain;     // false: only the profile functions can tell
};

// The i whose wsprintfA("Game%d", i) the profile functions could take for the
// section `name`: they ignore letter case, so "GAME1" is Game1, while
// "Game01", "Game+1" or "Game 1" are no game section. The count is unsigned
// and %d prints it signed, so "Game-1" is the section of i = 4294967295. A
// blank at either end, or a character outside ASCII where a letter of "Game"
// stands, is left to the profile functions: trimming and case folding may
// differ between systems, and names read through the ANSI conversion may have
// been changed.
GameSection game_section(const std::wstring& name) {
    GameSection result{0, true};
    size_t first = 0;
    size_t last = name.size();
    while (first < last && (name[first] == L' ' || name[first] == L'\t')) ++first;
    while (last > first && (name[last - 1] == L' ' || name[last - 1] == L'\t')) --last;
    if (first != 0 || last != name.size()) result.certain = false;
    if (last - first < 5) return {0, true};
    static const char kGame[] = "game";
    for (size_t k = 0; k < 4; ++k) {
        const wchar_t c = name[first + k];
        if (c >= 0x80) {
            result.certain = false;
        } else if (korv::ascii_lower(c) != static_cast<unsigned>(kGame[k])) {
            return {0, true};
        }
    }
    size_t at = first + 4;
    const bool negative = name[at] == L'-';
    if (negative) ++at;
    if (at >= last || last - at > 10 || name[at] < L'1' || name[at] > L'9') return {0, true};
    unsigned long long value = 0;
    for (; at < last; ++at) {
        if (name[at] < L'0' || name[at] > L'9') return {0, true};
        value = value * 10 + static_cast<unsigned>(name[at] - L'0');
    }
    if (!negative && value <= 0x7FFFFFFFull) {
        result.number = static_cast<unsigned>(value);
    } else if (negative && value <= 0x80000000ull) {
        result.number = static_cast<unsigned>(0x100000000ull - value);
    } else {
        return {0, true};
    }
    return result;
}

// The game sections a per-key read could find, in increasing order of i,
// each with whether it can be read whole (one section certainly of that name).
std::vector<std::pair<unsigned, bool>> game_sections(const std::vector<std::wstring>& names) {
    struct Seen {
        int certain = 0;
        bool doubt = false;
    };
    std::map<unsigned, Seen> seen;
    for (const std::wstring& name : names) {
        const GameSection section = game_section(name);
        if (section.number == 0) continue;
        Seen& entry = seen[section.number];
        if (section.certain) {
            ++entry.certain;
        } else {
            entry.doubt = true;
        }
    }
    std::vector<std::pair<unsigned, bool>> sections;
    for (const auto& entry : seen) sections.emplace_back(entry.first, entry.second.certain == 1 && !entry.second.doubt);
    return sections;
}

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
        korv::format_bounded(line, sizeof(line), "DAZ: checkmodule%d name is %s", n, value);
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
    korv::format_bounded(line, sizeof(line), "DAZ: parseGameConfig path is %s", path);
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
        sections = game_sections(file.Names());
    } else if (korv::ProfileSectionNamesW(path, &names)) {
        sections = game_sections(names);
    } else if (gamecount > kMaxCountWithoutSectionList) {
        // Without the list, a count beyond any installation is taken as no
        // game: reading only its first sections would make records depend on
        // where a limit falls.
        korv::format_bounded(line, sizeof(line),
                             "DAZ: gamecount %u too large to read without the section list, no game read", gamecount);
        ::OutputDebugStringA(line);
        return 1;
    } else {
        for (unsigned i = 1; i <= gamecount; ++i) sections.emplace_back(i, false);
    }

    char section_name[256] = {};
    for (const auto& section : sections) {
        if (section.first > gamecount) break;
        ::wsprintfA(section_name, "Game%d", static_cast<int>(section.first));
        readGameSection(open_section(section_name, path, section.second, read_once ? &file : nullptr));
    }
    return 1;
}
