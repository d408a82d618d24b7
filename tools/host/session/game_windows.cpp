#include "session/game_windows.h"

#include "base/text.h"

namespace korvhost {

namespace {

struct WindowSearch {
    DWORD pid;
    HWND found;
    std::vector<std::string>* titles;
};

BOOL CALLBACK FindMainWindow(HWND hwnd, LPARAM param) noexcept {
    auto* s = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    if (pid != s->pid || ::GetWindow(hwnd, GW_OWNER) != nullptr || !::IsWindowVisible(hwnd)) return TRUE;
    s->found = hwnd;
    return FALSE;
}

// Called by Windows: nothing may leave it.
BOOL CALLBACK CollectTitles(HWND hwnd, LPARAM param) noexcept {
    try {
        auto* s = reinterpret_cast<WindowSearch*>(param);
        DWORD pid = 0;
        ::GetWindowThreadProcessId(hwnd, &pid);
        if (pid != s->pid) return TRUE;
        wchar_t title[260] = {};
        ::InternalGetWindowText(hwnd, title, 259);
        if (title[0] != 0) s->titles->push_back(Narrow(title));
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

}  // namespace

HWND MainWindowOf(DWORD pid) {
    WindowSearch search{pid, nullptr, nullptr};
    ::EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<std::string> WindowTitlesOf(DWORD pid) {
    std::vector<std::string> titles;
    WindowSearch search{pid, nullptr, &titles};
    ::EnumWindows(CollectTitles, reinterpret_cast<LPARAM>(&search));
    return titles;
}

}  // namespace korvhost
