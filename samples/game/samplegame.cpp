// samplegame.exe: a stand-in game for the demo. One window with a title; it
// loads "d3d9.dll" or "d3d11.dll" (as a game on that Direct3D generation
// would) and runs until its window is closed or for a given time.
//   samplegame.exe [--d3d 9|11|none] [--seconds N] [--title <text>]
// It writes what it does to the debugger output, like the sample modules.
// Its main thread does nothing but wait for messages once the window is up,
// as the loader's game detection (which asks this window for its title while
// it runs under the system's loader lock) needs of a game.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

#include "sample_log.h"

using sample::Log;

namespace {

constexpr UINT_PTR kTimerId = 1;
unsigned g_seconds = 0;

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_TIMER:
            if (wp == kTimerId) {
                ::KillTimer(hwnd, kTimerId);
                Log("%u seconds are up: closing the window", g_seconds);
                ::DestroyWindow(hwnd);
            }
            return 0;
        case WM_CLOSE:
            Log("window closed");
            ::DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
}

bool ParseSeconds(const wchar_t* text, unsigned* out) {
    if (text == nullptr || *text == 0) return false;
    unsigned long v = 0;
    for (const wchar_t* p = text; *p; ++p) {
        if (*p < L'0' || *p > L'9' || v > 86400) return false;
        v = v * 10 + static_cast<unsigned>(*p - L'0');
    }
    if (v > 86400) return false;
    *out = static_cast<unsigned>(v);
    return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    std::wstring runtime = L"d3d9.dll";
    std::wstring title = L"Korvantis Sample Game";
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    for (int i = 1; argv != nullptr && i < argc; ++i) {
        const std::wstring arg = argv[i];
        const wchar_t* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == L"--d3d" && value != nullptr &&
            (std::wcscmp(value, L"9") == 0 || std::wcscmp(value, L"11") == 0 || std::wcscmp(value, L"none") == 0)) {
            runtime = std::wcscmp(value, L"9") == 0 ? L"d3d9.dll" : std::wcscmp(value, L"11") == 0 ? L"d3d11.dll" : L"";
            ++i;
        } else if (arg == L"--seconds" && ParseSeconds(value, &g_seconds)) {
            ++i;
        } else if (arg == L"--title" && value != nullptr && *value != 0) {
            title = value;
            ++i;
        } else {
            Log("unknown or incomplete argument \"%s\"; usage: samplegame.exe [--d3d 9|11|none] [--seconds N] "
                "[--title <text>]",
                sample::Narrow(arg.c_str()).c_str());
            ::LocalFree(argv);
            return 2;
        }
    }
    ::LocalFree(argv);

    if (!runtime.empty()) {
        HMODULE d3d = ::LoadLibraryW(runtime.c_str());
        if (d3d == nullptr) {
            Log("cannot load %s: error %lu", sample::Narrow(runtime.c_str()).c_str(), ::GetLastError());
            return 3;
        }
        Log("loaded %s from %s", sample::Narrow(runtime.c_str()).c_str(), sample::PathOf(d3d).c_str());
    } else {
        Log("runs without a Direct3D runtime");
    }

    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"KorvantisSampleGame";
    if (!::RegisterClassW(&wc)) {
        Log("cannot register the window class: error %lu", ::GetLastError());
        return 4;
    }
    HWND hwnd = ::CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 640, 360, nullptr, nullptr, instance, nullptr);
    if (hwnd == nullptr) {
        Log("cannot create the window: error %lu", ::GetLastError());
        return 4;
    }
    // Everything that takes the system's loader lock is done before the
    // window shows (see the top of this file).
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH - 1);
    const wchar_t* name = std::wcsrchr(self, L'\\') != nullptr ? std::wcsrchr(self, L'\\') + 1 : self;
    ::ShowWindow(hwnd, SW_SHOW);
    ::UpdateWindow(hwnd);
    if (g_seconds > 0) ::SetTimer(hwnd, kTimerId, g_seconds * 1000u, nullptr);
    // The title as the game has it, in UTF-16: this line goes out wide.
    const std::wstring up = L"[" + std::wstring(name) + L"] main window \"" + title + L"\" is up (pid " +
                            std::to_wstring(::GetCurrentProcessId()) + L")" +
                            (g_seconds > 0 ? L"; it closes by itself later" : L"");
    ::OutputDebugStringW(up.c_str());

    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    Log("exiting");
    return 0;
}
