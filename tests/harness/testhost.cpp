// Test host: stands in for a game process. Runs the commands on its command
// line in order (see harness/child_host.h) and prints one line per result,
// with every debugger-output line of the process as "DBG: <text>".
#include <windows.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/debug_capture.h"
#include "korvantis/module_api.h"

namespace {

void out(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void on_debug_line(const char* text) { out(std::string("DBG: ") + text); }

std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n : 1), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
    s.resize(s.size() - 1);
    return s;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

HWND make_window(const std::wstring& title) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = window_proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KorvTestHostWindow";
        registered = ::RegisterClassW(&wc) != 0;
    }
    return ::CreateWindowExW(0, L"KorvTestHostWindow", title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                             nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
}

// A window owned by a second thread that never pumps messages again, like a
// game thread busy elsewhere (or waiting for the loader lock).
bool window_on_busy_thread(const std::wstring& title) {
    struct Start { std::wstring title; HANDLE ready; bool ok; };
    Start* start = new Start{title, ::CreateEventW(nullptr, TRUE, FALSE, nullptr), false};
    HANDLE thread = ::CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
        auto* s = static_cast<Start*>(p);
        s->ok = make_window(s->title) != nullptr;
        ::SetEvent(s->ready);
        for (;;) ::Sleep(1000);
    }, start, 0, nullptr);
    if (thread == nullptr) return false;
    ::CloseHandle(thread);
    ::WaitForSingleObject(start->ready, INFINITE);
    return start->ok;  // `start` stays with the thread, which never ends
}

std::vector<HANDLE> g_children;

bool spawn_window(const std::wstring& title) {
    wchar_t self[MAX_PATH * 4] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4 - 1);
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" window \"" + title + L"\" sleep 60000";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;  // no handles: the parent's pipe must not stay open
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(self, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    ::CloseHandle(pi.hThread);
    g_children.push_back(pi.hProcess);
    for (int i = 0; i < 400; ++i) {  // until the window is there
        if (::FindWindowW(L"KorvTestHostWindow", title.c_str()) != nullptr) return true;
        ::Sleep(25);
    }
    return false;
}

// A file's bytes with CR, LF, backslash and other control bytes escaped
// (\r, \n, \\, \xHH); "missing" when it cannot be opened as a file.
std::string read_escaped(const std::wstring& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "missing";
    std::string text;
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
    ::CloseHandle(h);
    std::string escaped;
    for (unsigned char c : text) {
        if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\\') {
            escaped += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            escaped += hex;
        } else {
            escaped += static_cast<char>(c);
        }
    }
    return escaped;
}

// "guard": every hardware or fatal exception of the process is printed as it
// is raised ("EXC: <code> at <address>"), also one that a handler further up
// swallows (the system's loader catches faults inside DllMain), and one that
// nothing handles ends the process with "CRASH: <code>".
LONG CALLBACK report_exception(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    // Error severity (0xC...) and breakpoints; C++ exceptions, debugger
    // output and other informational codes are part of normal operation.
    if ((code & 0xC0000000u) == 0xC0000000u || code == EXCEPTION_BREAKPOINT) {
        char text[96];
        std::snprintf(text, sizeof text, "EXC: 0x%08lx at %p", static_cast<unsigned long>(code),
                      info->ExceptionRecord->ExceptionAddress);
        out(text);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI report_crash(EXCEPTION_POINTERS* info) {
    char text[64];
    std::snprintf(text, sizeof text, "CRASH: 0x%08lx", static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
    out(text);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    void* sink = korvtest::InstallDebugSink(on_debug_line);
    HMODULE loader = nullptr;
    int rc = 0;
    for (int i = 1; i < argc; ++i) {
        const std::wstring cmd = argv[i];
        auto arg = [&](void) -> std::wstring { return i + 1 < argc ? std::wstring(argv[++i]) : std::wstring(); };
        if (cmd == L"loader") {
            const std::wstring path = arg();
            loader = ::LoadLibraryW(path.c_str());
            out("loader = " + std::string(loader ? "1" : "0") +
                (loader ? "" : " error " + std::to_string(::GetLastError())));
        } else if (cmd == L"load") {
            const std::wstring path = arg();
            HMODULE h = ::LoadLibraryW(path.c_str());
            out("load " + narrow(path) + " = " + (h ? "1" : "0"));
        } else if (cmd == L"call") {
            const std::string name = narrow(arg());
            FARPROC fn = loader ? ::GetProcAddress(loader, name.c_str()) : nullptr;
            if (fn == nullptr) {
                out("call " + name + " = missing");
            } else if (name == korv::api::LoaderGetHzhd3dModule::name) {
                auto f = reinterpret_cast<korv::api::LoaderGetHzhd3dModule::fn>(reinterpret_cast<void (*)()>(fn));
                out("call " + name + " = " + std::to_string(reinterpret_cast<uintptr_t>(f())));
            } else {
                auto f = reinterpret_cast<korv::api::LoaderDestroy::fn>(reinterpret_cast<void (*)()>(fn));
                out("call " + name + " = " + std::to_string(f()));
            }
        } else if (cmd == L"handle") {
            const std::wstring name = arg();
            out("handle " + narrow(name) + " = " +
                std::to_string(reinterpret_cast<uintptr_t>(::GetModuleHandleW(name.c_str()))));
        } else if (cmd == L"free") {
            const BOOL ok = loader ? ::FreeLibrary(loader) : FALSE;
            loader = nullptr;
            out(std::string("free = ") + (ok ? "1" : "0"));
        } else if (cmd == L"window") {
            out(std::string("window = ") + (make_window(arg()) ? "1" : "0"));
        } else if (cmd == L"window-busy-thread") {
            out(std::string("window-busy-thread = ") + (window_on_busy_thread(arg()) ? "1" : "0"));
        } else if (cmd == L"spawn-window") {
            out(std::string("spawn-window = ") + (spawn_window(arg()) ? "1" : "0"));
        } else if (cmd == L"cd") {
            out(std::string("cd = ") + (::SetCurrentDirectoryW(arg().c_str()) ? "1" : "0"));
        } else if (cmd == L"setenv") {
            const std::wstring name = arg();
            const std::wstring value = arg();
            ::SetEnvironmentVariableW(name.c_str(), value.c_str());
        } else if (cmd == L"env") {
            const std::wstring name = arg();
            std::vector<wchar_t> buf(32768);
            const DWORD n = ::GetEnvironmentVariableW(name.c_str(), buf.data(), 32768);
            out("env " + narrow(name) + " = " + (n ? narrow(buf.data()) : std::string()));
        } else if (cmd == L"read") {
            const std::wstring path = arg();
            out("read " + narrow(path) + " = " + read_escaped(path));
        } else if (cmd == L"guard") {
            ::AddVectoredExceptionHandler(1, report_exception);
            ::SetUnhandledExceptionFilter(report_crash);
            ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
        } else if (cmd == L"setlocale") {
            const char* set = std::setlocale(LC_ALL, narrow(arg()).c_str());
            out(std::string("setlocale = ") + (set != nullptr ? set : "(failed)"));
        } else if (cmd == L"locale") {
            const char* now = std::setlocale(LC_ALL, nullptr);
            out(std::string("locale = ") + (now != nullptr ? now : "(none)"));
        } else if (cmd == L"sleep") {
            ::Sleep(static_cast<DWORD>(_wtoi(arg().c_str())));
        } else {
            out("unknown command " + narrow(cmd));
            rc = 2;
            break;
        }
    }
    for (HANDLE child : g_children) {
        ::TerminateProcess(child, 0);
        ::CloseHandle(child);
    }
    out("end");
    korvtest::RemoveDebugSink(sink);
    return rc;
}
