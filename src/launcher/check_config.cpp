#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "launcher/launcher.h"
#include "launcher/record_check.h"
#include "log/debug_stream.h"
#include "util/bounded_format.h"
#include "log/daz_lines.h"

namespace {

// Set by the enumeration callback, which receives nothing but the title
// fragment; reset by checkConfig before each enumeration.
int g_nWindowFound = 0;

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

namespace {

// Detection's questions answered in this process, each with the loader's line.
class LiveProcess final : public korv::ProcessFacts {
public:
    explicit LiveProcess(ZeveVAZOdurever& launcher) : launcher_(launcher) {}

    bool VersionMatches() override {
        if (launcher_.checkGameVersion() != 0) return true;
        korv::daz::WriteLine(wdebug_out, korv::daz::kVersionCheckFailed);
        return false;
    }

    bool ModuleLoaded(const std::string& name) override {
        HMODULE module = ::GetModuleHandleA(name.c_str());
        char line[1024] = {};
        korv::format_bounded(line, sizeof(line), korv::daz::kCheckModuleResult, name.c_str(),
                             static_cast<long long>(reinterpret_cast<intptr_t>(module)));
        ::OutputDebugStringA(line);
        return module != nullptr;
    }

    bool WindowTitled(const std::string& fragment) override {
        g_nWindowFound = 0;
        ::EnumWindows(EnumGameWindowProc, reinterpret_cast<LPARAM>(fragment.c_str()));
        return g_nWindowFound != 0;
    }

private:
    ZeveVAZOdurever& launcher_;
};

}  // namespace

int ZeveVAZOdurever::checkConfig(const GameRecord& game) {
    LiveProcess process(*this);
    return korv::CheckRecord(game, process).matches() ? 1 : 0;
}
