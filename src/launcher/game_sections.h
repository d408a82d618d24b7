// Which sections of a game configuration are game records: the names
// "Game%d" that the profile functions would take for a number i.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace korv {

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
GameSection GameSectionOf(const std::wstring& name);

// The game sections a per-key read could find, in increasing order of i,
// each with whether it can be read whole (one section certainly of that name).
std::vector<std::pair<unsigned, bool>> GameSections(const std::vector<std::wstring>& names);

}  // namespace korv
