// The command line of korvhost check, as its rules see it.
#pragma once

#include <string>
#include <vector>

namespace korvhost {

struct CheckArgs {
    std::wstring folder;
    std::wstring exe;                     // empty: no match evaluation
    std::vector<std::wstring> modules;    // loaded besides the executable
    std::wstring title;                   // a window title of the game
    bool has_title = false;
    bool keep_load_control = false;       // a refusing loadcount is a finding (the start will not reset it)
};

}  // namespace korvhost
