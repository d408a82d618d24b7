#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "launcher/path_room.h"
#include "util/bounded_format.h"
#include "util/profile_section.h"

namespace {

constexpr int kMaxCheckModules = 10;

// Numbers n >= 1 of the sections named exactly like "Game%d" formats them
// (section names compare without regard to case), in increasing order.
std::vector<unsigned> game_section_numbers(const std::vector<std::string>& names) {
    std::vector<unsigned> numbers;
    for (const std::string& name : names) {
        if (_strnicmp(name.c_str(), "game", 4) != 0) continue;
        const char* digits = name.c_str() + 4;
        if (*digits < '1' || *digits > '9') continue;
        unsigned long long n = 0;
        const char* p = digits;
        while (std::isdigit(static_cast<unsigned char>(*p)) && n <= 0xFFFFFFFFull) n = n * 10 + (*p++ - '0');
        if (*p != '\0' || n > 0x7FFFFFFFull) continue;
        numbers.push_back(static_cast<unsigned>(n));
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

}  // namespace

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

    const unsigned gamecount = static_cast<unsigned>(::GetPrivateProfileIntA("CONFIG", "gamecount", 0, path));

    // Sections Game1 .. Game<gamecount> are read in order. Walking only the
    // sections that exist gives the same records as walking every number (a
    // missing section has no "runflag"), and a count such as 2147483647 does
    // not keep the game waiting on billions of file reads. Each section is
    // read whole, with one call instead of one per key.
    const std::vector<std::string> names = korv::ProfileSectionNames(path);
    char section_name[256] = {};
    char key[256] = {};
    char value[256] = {};
    for (const unsigned i : game_section_numbers(names)) {
        if (i > gamecount) break;
        std::snprintf(section_name, sizeof(section_name), "Game%u", i);
        const korv::ProfileSection section(section_name, path, korv::SectionOccursOnce(names, section_name));
        const UINT runflag = section.Integer("runflag");
        if (runflag == 0) continue;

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
    }
    return 1;
}
