#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "launcher/launcher.h"
#include "log/debug_stream.h"
#include "util/bounded_format.h"

namespace {

// Set by the enumeration callback, which receives nothing but the title
// fragment; reset by checkConfig before each enumeration.
int g_nWindowFound = 0;

constexpr char kLeagueOfLegends[] = "League of Legends.exe";

// The window's title in the ANSI code page, at most 259 bytes, in the
// caller's buffer: the callback runs inside EnumWindows and must not allocate.
// Read from the stored text rather than with GetWindowTextA: that sends
// WM_GETTEXT to the window's thread, and this runs under the loader lock, so a
// game thread that is itself waiting for the lock would never answer and the
// game would hang.
void read_window_title(HWND hwnd, char (&title)[260]) {
    wchar_t wide[260] = {};
    const int length = ::InternalGetWindowText(hwnd, wide, 260);
    if (length <= 0) return;
    // Room for any code page's longest form of 259 units; the title is then
    // cut to 259 bytes, as GetWindowTextA cuts it.
    char narrow[260 * 4] = {};
    const int bytes = ::WideCharToMultiByte(CP_ACP, 0, wide, length, narrow, sizeof(narrow), nullptr, nullptr);
    if (bytes <= 0) return;
    const size_t n = static_cast<size_t>(bytes) < sizeof(title) - 1 ? static_cast<size_t>(bytes) : sizeof(title) - 1;
    std::memcpy(title, narrow, n);
    title[n] = '\0';
}

}  // namespace

namespace korv {
WindowTitleReader g_read_window_title = read_window_title;
}  // namespace korv

// Called by EnumWindows, a frame the 32-bit build cannot unwind through:
// nothing may leave it. A window whose title cannot be read does not match.
BOOL CALLBACK EnumGameWindowProc(HWND hwnd, LPARAM lParam) noexcept {
    try {
        const char* fragment = reinterpret_cast<const char*>(lParam);
        char title[260] = {};
        korv::g_read_window_title(hwnd, title);
        if (std::strstr(title, fragment) == nullptr) return TRUE;
        DWORD pid = 0;
        ::GetWindowThreadProcessId(hwnd, &pid);
        if (pid != ::GetCurrentProcessId()) return TRUE;
        g_nWindowFound = 1;
        return TRUE;
    } catch (...) {
        return TRUE;
    }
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
