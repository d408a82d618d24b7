#include <windows.h>

#include <cstdint>
#include <cstring>

#include "launcher/launcher.h"
#include "log/debug_stream.h"
#include "util/bounded_format.h"

namespace {

// Set by the enumeration callback, which receives nothing but the title
// fragment; reset by checkConfig before each enumeration.
int g_nWindowFound = 0;

constexpr char kLeagueOfLegends[] = "League of Legends.exe";

}  // namespace

BOOL CALLBACK EnumGameWindowProc(HWND hwnd, LPARAM lParam) {
    const char* fragment = reinterpret_cast<const char*>(lParam);
    char title[260] = {};
    ::GetWindowTextA(hwnd, title, sizeof(title));
    if (std::strstr(title, fragment) == nullptr) return TRUE;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    if (pid != ::GetCurrentProcessId()) return TRUE;
    g_nWindowFound = 1;
    return TRUE;
}

int ZeveVAZOdurever::checkConfig(const GameRecord& game) {
    char line[1024] = {};
    for (const std::string& name : game.checkmodule) {
        if (name == kLeagueOfLegends && checkGameVersion() == 0) {
            wdebug_out << "DAZ: " << "ERROR: check game version failed." << std::endl;
            return 0;
        }
        HMODULE module = ::GetModuleHandleA(name.c_str());
        korv::format_bounded(line, sizeof(line), "DAZ: checkConfig module %s result is %lld", name.c_str(),
                             static_cast<long long>(reinterpret_cast<intptr_t>(module)));
        ::OutputDebugStringA(line);
        if (module == nullptr) return 0;
    }
    if (game.tit.empty()) return 1;
    g_nWindowFound = 0;
    ::EnumWindows(EnumGameWindowProc, reinterpret_cast<LPARAM>(game.tit.c_str()));
    return g_nWindowFound;
}
