// samplegame.exe: a stand-in game for the demo. One window with a title; it
// loads "d3d9.dll" or "d3d11.dll" (as a game on that Direct3D generation
// would) and runs until its window is closed or for a given time.
//   samplegame.exe [--d3d 9|11|none] [--render d3d9|d3d11 [--device-late S | --device-after <dll>]]
//                  [--device hal|pure|ex] [--present device|ex|swapchain] [--fast]
//                  [--load <dll>] [--seconds N] [--title <text>] [--handled-faults]
// With --render it renders a moving scene into its window through a
// Direct3D 9 or 11 device, about 30 frames a second on the main thread (as
// fast as it can with --fast); the device is created before the window
// shows, or S seconds after it, or once <dll> is loaded in the process (a
// game whose device comes after the loader). Direct3D 9 only: --device picks
// a HAL, pure or Ex device, --present presents through the device's Present,
// PresentEx (an Ex device) or an additional swap chain's Present. --load
// loads a DLL before anything else (another program's hook, say). Without
// --render the main thread does nothing but wait for messages once the
// window is up.
// With --handled-faults it raises exceptions of its own ten times a second
// (an access violation, raised and handled by a vectored handler) and handles each: a debugger sees them
// first-chance only, as it sees those of many real games.
// It writes what it does to the debugger output, like the sample modules.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <memory>
#include <string>

#include "render_d3d11.h"
#include "render_d3d9.h"
#include "sample_log.h"

using sample::Log;

namespace {

constexpr UINT_PTR kTimerId = 1;
constexpr UINT_PTR kFaultTimerId = 2;
constexpr DWORD kFrameMs = 33;
constexpr int kRenderWidth = 640;
constexpr int kRenderHeight = 360;
unsigned g_seconds = 0;
bool g_handled_faults = false;
unsigned g_faults_handled = 0;
volatile bool t_raising = false;  // main thread only  // the fault is one of ours, raised on purpose

LONG CALLBACK HandleOwnFault(EXCEPTION_POINTERS* info) noexcept {
    if (!t_raising || info->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
        return EXCEPTION_CONTINUE_SEARCH;
    return EXCEPTION_CONTINUE_EXECUTION;  // raised as continuable: RaiseException returns
}

void RaiseAndHandle() noexcept {
    t_raising = true;
    const ULONG_PTR args[2] = {1, 0};  // "writing address 0", as a real fault would say
    ::RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 2, args);
    t_raising = false;
    ++g_faults_handled;
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_TIMER:
            if (wp == kFaultTimerId) {
                RaiseAndHandle();
            } else if (wp == kTimerId) {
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

// Messages, and a frame every kFrameMs, until the window is gone. The device
// is created once `device_late_s` seconds have passed; a device that cannot
// be had ends the game with 5.
int RenderLoop(HMODULE d3d, HWND hwnd, unsigned device_late_s, const std::wstring& device_after,
               sample::Scene* scene, bool fast) {
    const DWORD start = ::GetTickCount();
    DWORD next = start;
    bool device_tried = scene->Ready();
    for (;;) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) return 0;
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        const DWORD now = ::GetTickCount();
        if (!device_tried && now - start >= device_late_s * 1000u &&
            (device_after.empty() || ::GetModuleHandleW(device_after.c_str()) != nullptr)) {
            device_tried = true;
            char what[160] = {};
            if (!scene->Create(d3d, hwnd, kRenderWidth, kRenderHeight, what, sizeof(what))) {
                Log("cannot render: %s", what);
                ::DestroyWindow(hwnd);
                return 5;
            }
            Log("Direct3D device created, %dx%d, %u seconds after the window showed%s%s", kRenderWidth,
                kRenderHeight, static_cast<unsigned>((now - start) / 1000u), device_after.empty() ? "" : ", once it found ",
                sample::Narrow(device_after.c_str()).c_str());
        }
        scene->Frame(now - start);
        if (fast) continue;
        next += kFrameMs;
        const DWORD after = ::GetTickCount();
        if (static_cast<LONG>(next - after) > 0) {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, next - after, QS_ALLINPUT);
        } else {
            next = after;  // behind: no catching up with a burst of frames
        }
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    std::wstring runtime = L"d3d9.dll";
    std::wstring title = L"Korvantis Sample Game";
    std::unique_ptr<sample::Scene> scene;
    std::wstring render_with;
    sample::D3D9Options d3d9;
    bool fast = false;
    std::wstring load_first;
    unsigned device_late_s = 0;
    std::wstring device_after;
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    for (int i = 1; argv != nullptr && i < argc; ++i) {
        const std::wstring arg = argv[i];
        const wchar_t* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == L"--d3d" && value != nullptr &&
            (std::wcscmp(value, L"9") == 0 || std::wcscmp(value, L"11") == 0 || std::wcscmp(value, L"none") == 0)) {
            runtime = std::wcscmp(value, L"9") == 0 ? L"d3d9.dll" : std::wcscmp(value, L"11") == 0 ? L"d3d11.dll" : L"";
            ++i;
        } else if (arg == L"--render" && value != nullptr &&
                   (std::wcscmp(value, L"d3d9") == 0 || std::wcscmp(value, L"d3d11") == 0)) {
            render_with = value;
            runtime = render_with + L".dll";
            ++i;
        } else if (arg == L"--device" && value != nullptr &&
                   (std::wcscmp(value, L"hal") == 0 || std::wcscmp(value, L"pure") == 0 ||
                    std::wcscmp(value, L"ex") == 0)) {
            d3d9.device = value[0] == L'h'   ? sample::D3D9Options::Device::kHal
                          : value[0] == L'p' ? sample::D3D9Options::Device::kPure
                                             : sample::D3D9Options::Device::kEx;
            ++i;
        } else if (arg == L"--present" && value != nullptr &&
                   (std::wcscmp(value, L"device") == 0 || std::wcscmp(value, L"ex") == 0 ||
                    std::wcscmp(value, L"swapchain") == 0)) {
            d3d9.present = value[0] == L'd'   ? sample::D3D9Options::Present::kDevice
                           : value[0] == L'e' ? sample::D3D9Options::Present::kEx
                                              : sample::D3D9Options::Present::kSwapChain;
            ++i;
        } else if (arg == L"--fast") {
            fast = true;
        } else if (arg == L"--load" && value != nullptr && *value != 0) {
            load_first = value;
            ++i;
        } else if (arg == L"--device-late" && ParseSeconds(value, &device_late_s)) {
            ++i;
        } else if (arg == L"--device-after" && value != nullptr && *value != 0) {
            device_after = value;
            ++i;
        } else if (arg == L"--seconds" && ParseSeconds(value, &g_seconds)) {
            ++i;
        } else if (arg == L"--handled-faults") {
            g_handled_faults = true;
        } else if (arg == L"--title" && value != nullptr && *value != 0) {
            title = value;
            ++i;
        } else {
            Log("unknown or incomplete argument \"%s\"; usage: samplegame.exe [--d3d 9|11|none] "
                "[--render d3d9|d3d11 [--device-late S | --device-after <dll>]] [--device hal|pure|ex] "
                "[--present device|ex|swapchain] [--fast] [--load <dll>] [--seconds N] [--title <text>] "
                "[--handled-faults]",
                sample::Narrow(arg.c_str()).c_str());
            ::LocalFree(argv);
            return 2;
        }
    }
    ::LocalFree(argv);
    if (d3d9.present == sample::D3D9Options::Present::kEx && d3d9.device != sample::D3D9Options::Device::kEx) {
        Log("--present ex needs --device ex: PresentEx is a method of Ex devices only");
        return 2;
    }
    if (render_with == L"d3d9") scene.reset(new sample::SceneD3D9(d3d9));
    if (render_with == L"d3d11") scene.reset(new sample::SceneD3D11);
    const bool render = scene != nullptr;

    if (!load_first.empty()) {
        if (::LoadLibraryW(load_first.c_str()) == nullptr) {
            Log("cannot load %s: error %lu", sample::Narrow(load_first.c_str()).c_str(), ::GetLastError());
            return 3;
        }
        Log("loaded %s", sample::Narrow(load_first.c_str()).c_str());
    }

    HMODULE d3d = nullptr;
    if (!runtime.empty()) {
        d3d = ::LoadLibraryW(runtime.c_str());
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
    // A rendering game's client area is exactly its back buffer.
    const DWORD style = render ? (WS_OVERLAPPEDWINDOW & ~(WS_THICKFRAME | WS_MAXIMIZEBOX)) : WS_OVERLAPPEDWINDOW;
    RECT frame = {0, 0, kRenderWidth, kRenderHeight};
    if (render) ::AdjustWindowRect(&frame, style, FALSE);
    // ... at a fixed place, so that screenshots of separate runs line up.
    const int at = render ? 40 : CW_USEDEFAULT;
    HWND hwnd = ::CreateWindowExW(0, wc.lpszClassName, title.c_str(), style, at, at,
                                  render ? frame.right - frame.left : 640, render ? frame.bottom - frame.top : 360,
                                  nullptr, nullptr, instance, nullptr);
    if (hwnd == nullptr) {
        Log("cannot create the window: error %lu", ::GetLastError());
        return 4;
    }
    if (render && device_late_s == 0 && device_after.empty()) {
        char what[160] = {};
        if (!scene->Create(d3d, hwnd, kRenderWidth, kRenderHeight, what, sizeof(what))) {
            Log("cannot render: %s", what);
            return 5;
        }
        Log("Direct3D device created, %dx%d, before the window showed", kRenderWidth, kRenderHeight);
    }
    // Everything that takes the system's loader lock is done before the
    // window shows (see the top of this file).
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH - 1);
    const wchar_t* name = std::wcsrchr(self, L'\\') != nullptr ? std::wcsrchr(self, L'\\') + 1 : self;
    ::ShowWindow(hwnd, SW_SHOW);
    ::UpdateWindow(hwnd);
    if (g_seconds > 0) ::SetTimer(hwnd, kTimerId, g_seconds * 1000u, nullptr);
    if (g_handled_faults) {
        ::AddVectoredExceptionHandler(1, HandleOwnFault);
        RaiseAndHandle();
        Log("raised and handled an exception of its own (and goes on doing so)");
        ::SetTimer(hwnd, kFaultTimerId, 100, nullptr);
    }
    // The title as the game has it, in UTF-16: this line goes out wide.
    const std::wstring up = L"[" + std::wstring(name) + L"] main window \"" + title + L"\" is up (pid " +
                            std::to_wstring(::GetCurrentProcessId()) + L")" +
                            (g_seconds > 0 ? L"; it closes by itself later" : L"");
    ::OutputDebugStringW(up.c_str());
    if (render) {
        POINT origin = {0, 0};
        ::ClientToScreen(hwnd, &origin);
        Log("rendering into the client area at screen position %ld,%ld", origin.x, origin.y);
        const int rc = RenderLoop(d3d, hwnd, device_late_s, device_after, scene.get(), fast);
        Log("exiting");
        return rc;
    }

    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    Log("exiting");
    return 0;
}
