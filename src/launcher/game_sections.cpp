#include "launcher/game_sections.h"

#include <map>

#include "util/ascii.h"

namespace korv {

GameSection GameSectionOf(const std::wstring& name) {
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
        } else if (ascii_lower(c) != static_cast<unsigned>(kGame[k])) {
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

std::vector<std::pair<unsigned, bool>> GameSections(const std::vector<std::wstring>& names) {
    struct Seen {
        int certain = 0;
        bool doubt = false;
    };
    std::map<unsigned, Seen> seen;
    for (const std::wstring& name : names) {
        const GameSection section = GameSectionOf(name);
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

}  // namespace korv
