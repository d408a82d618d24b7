// Test host: stands in for a game process. Runs the commands on its command
// line in order (see harness/child_host.h) and prints one line per result,
// with every debugger-output line of the process as "DBG: <text>".
#include <windows.h>
#include <psapi.h>

#include <algorithm>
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

// "quiet": debugger lines are counted, not printed (thousands of starts
// would print a hundred thousand lines for the test to read).
bool g_quiet = false;
long g_quiet_lines = 0;

void on_debug_line(const char* text) {
    if (g_quiet) {
        ++g_quiet_lines;
        return;
    }
    out(std::string("DBG: ") + text);
}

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
struct BusyStart { std::wstring title; HANDLE ready; bool ok; };

// Thread procedures are WINAPI (stdcall on i686): a plain lambda does not fit.
DWORD WINAPI busy_window_thread(LPVOID p) {
    auto* s = static_cast<BusyStart*>(p);
    s->ok = make_window(s->title) != nullptr;
    ::SetEvent(s->ready);
    for (;;) ::Sleep(1000);
}

bool window_on_busy_thread(const std::wstring& title) {
    BusyStart* start = new BusyStart{title, ::CreateEventW(nullptr, TRUE, FALSE, nullptr), false};
    HANDLE thread = ::CreateThread(nullptr, 0, busy_window_thread, start, 0, nullptr);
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

// What a long session must not grow: open handles, private bytes (as the
// process counters give them, and as committed private pages, which Wine
// counts even where its counters stay 0), the bytes in use on the process
// heap, the lowest free TLS and FLS indexes (an index taken and never
// returned moves them up) and the list of loaded modules.
struct Snapshot {
    DWORD handles = 0;
    SIZE_T private_usage = 0;
    SIZE_T private_committed = 0;
    SIZE_T heap_busy = 0;
    DWORD tls_free = 0;
    DWORD fls_free = 0;
    std::vector<std::wstring> modules;
};

// Bytes in blocks in use on the process heap.
SIZE_T heap_busy_bytes() {
    HANDLE heap = ::GetProcessHeap();
    SIZE_T busy = 0;
    if (!::HeapLock(heap)) return 0;
    PROCESS_HEAP_ENTRY entry{};
    while (::HeapWalk(heap, &entry))
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
    ::HeapUnlock(heap);
    return busy;
}

// Open handles, counted one by one: GetProcessHandleCount answers 0 under
// Wine, but a handle value that names an open handle has information.
DWORD count_open_handles() {
    // Handle values are handed out lowest first: a run of a thousand unused
    // values after the last open one ends the count (each probe is a call to
    // the wineserver; the allocation-failure run snapshots hundreds of times).
    DWORD open = 0;
    for (ULONG_PTR value = 4, misses = 0; misses < 1024 && value < 0x1000000; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++open;
            misses = 0;
        } else {
            ++misses;
        }
    }
    return open;
}

// The index the system hands out next: the lowest free one.
DWORD lowest_free_tls() {
    const DWORD index = ::TlsAlloc();
    if (index != TLS_OUT_OF_INDEXES) ::TlsFree(index);
    return index;
}

DWORD lowest_free_fls() {
    const DWORD index = ::FlsAlloc(nullptr);
    if (index != FLS_OUT_OF_INDEXES) ::FlsFree(index);
    return index;
}

Snapshot take_snapshot() {
    Snapshot s;
    s.handles = count_open_handles();
    // The probes first: Wine sets up a thread's FLS data at its first
    // FlsAlloc, on the heap.
    s.tls_free = lowest_free_tls();
    s.fls_free = lowest_free_fls();
    s.heap_busy = heap_busy_bytes();
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                               sizeof counters))
        s.private_usage = counters.PrivateUsage;
    MEMORY_BASIC_INFORMATION info{};
    for (const char* at = nullptr; ::VirtualQuery(at, &info, sizeof info) == sizeof info;
         at = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) s.private_committed += info.RegionSize;
    }
    HMODULE modules[1024];
    DWORD needed = 0;
    if (::EnumProcessModules(::GetCurrentProcess(), modules, sizeof modules, &needed)) {
        for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 1024; ++i) {
            wchar_t name[MAX_PATH] = {};
            ::GetModuleFileNameW(modules[i], name, MAX_PATH);
            CharLowerW(name);
            s.modules.push_back(name);
        }
    }
    std::sort(s.modules.begin(), s.modules.end());
    return s;
}

void print_snapshot(const std::string& label, const Snapshot& s) {
    out("handles " + label + " = " + std::to_string(s.handles));
    out("heap " + label + " = " + std::to_string(s.heap_busy));
    out("tls " + label + " = " + std::to_string(s.tls_free));
    out("fls " + label + " = " + std::to_string(s.fls_free));
    out("private " + label + " = " + std::to_string(s.private_usage));
    out("committed " + label + " = " + std::to_string(s.private_committed));
    std::wstring list;
    for (const auto& m : s.modules) list += (list.empty() ? L"" : L"|") + m;
    out("modules " + label + " = " + narrow(list));
}

// Waits until the test opens the barrier `name` (a manual-reset event), after
// releasing the semaphore "<name>-ready" once so that the test knows this
// process is waiting.
bool wait_barrier(const std::wstring& name) {
    HANDLE gate = ::CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    HANDLE ready = ::OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, (name + L"-ready").c_str());
    if (gate == nullptr || ready == nullptr) return false;
    ::ReleaseSemaphore(ready, 1, nullptr);
    ::CloseHandle(ready);
    const bool opened = ::WaitForSingleObject(gate, INFINITE) == WAIT_OBJECT_0;
    ::CloseHandle(gate);
    return opened;
}

template <class Api>
typename Api::fn loader_export(HMODULE loader) {
    return reinterpret_cast<typename Api::fn>(reinterpret_cast<void (*)()>(::GetProcAddress(loader, Api::name)));
}

// GetHzhd3dModule, RestartHook, InstallHook and UnInstallHook, `count` times
// each; snapshots after the first `first` rounds and at the end.
void export_rounds(HMODULE loader, long count, long first) {
    const auto get_module = loader_export<korv::api::LoaderGetHzhd3dModule>(loader);
    const auto restart = loader_export<korv::api::LoaderRestartHook>(loader);
    const auto install = loader_export<korv::api::LoaderInstallHook>(loader);
    const auto uninstall = loader_export<korv::api::LoaderUnInstallHook>(loader);
    if (!get_module || !restart || !install || !uninstall) {
        out("rounds = missing export");
        return;
    }
    long restarted = 0;
    for (long i = 1; i <= count; ++i) {
        get_module();
        restarted += restart() != 0 ? 1 : 0;
        install();
        uninstall();
        if (i == first) print_snapshot("first", take_snapshot());
    }
    print_snapshot("end", take_snapshot());
    out("rounds = " + std::to_string(count) + " restarted " + std::to_string(restarted));
}

// Frees every module loaded now that is not in `before` (sorted), until it
// is gone: what a start brought and left in the process. Returns how many
// stayed.
int free_modules_not_in(const std::vector<HMODULE>& before) {
    HMODULE modules[1024];
    DWORD needed = 0;
    if (!::EnumProcessModules(::GetCurrentProcess(), modules, sizeof modules, &needed)) return -1;
    int stayed = 0;
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 1024; ++i) {
        if (std::binary_search(before.begin(), before.end(), modules[i])) continue;
        for (int n = 0; n < 64 && ::FreeLibrary(modules[i]); ++n) {
        }
        HMODULE again = nullptr;
        stayed += ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                       reinterpret_cast<LPCWSTR>(modules[i]), &again) ? 1 : 0;
    }
    return stayed;
}

std::vector<HMODULE> loaded_modules() {
    std::vector<HMODULE> list(1024);
    DWORD needed = 0;
    if (!::EnumProcessModules(::GetCurrentProcess(), list.data(), static_cast<DWORD>(list.size() * sizeof(HMODULE)),
                              &needed))
        return {};
    list.resize(std::min<std::size_t>(list.size(), needed / sizeof(HMODULE)));
    std::sort(list.begin(), list.end());
    return list;
}

// Loads and frees the loader `count` times, setting "loadcount" of `ini` to 0
// before each load and calling Destroy before each free; snapshots after the
// first `first` rounds and at the end. With `everything`, each round also
// frees every module the start brought (the extension modules, Common.dll,
// the report libraries), so that each start loads them afresh.
void reload_rounds(const std::wstring& path, const std::wstring& ini, long count, long first, bool everything) {
    long started = 0, freed = 0, stayed = 0, done = 0;
    // KORV_RELOAD_EVERY=<n>: the figures every n rounds, to see what grows.
    char every_text[16] = {};
    ::GetEnvironmentVariableA("KORV_RELOAD_EVERY", every_text, sizeof every_text - 1);
    const long every = std::atol(every_text);
    const std::vector<HMODULE> before = loaded_modules();
    for (long i = 1; i <= count; ++i) {
        ::WritePrivateProfileStringW(L"loadconfig", L"loadcount", L"0", ini.c_str());
        HMODULE loader = ::LoadLibraryW(path.c_str());
        if (loader == nullptr) {
            out("reload " + std::to_string(i) + " = LoadLibrary failed, error " + std::to_string(::GetLastError()));
            break;
        }
        const auto get_module = loader_export<korv::api::LoaderGetHzhd3dModule>(loader);
        const auto destroy = loader_export<korv::api::LoaderDestroy>(loader);
        started += (get_module && get_module() != nullptr) ? 1 : 0;
        if (destroy) destroy();
        freed += ::FreeLibrary(loader) ? 1 : 0;
        if (everything) stayed += free_modules_not_in(before);
        done = i;
        if (i == first) print_snapshot("first", take_snapshot());
        if (everything && i == count / 2 && i > first) print_snapshot("mid", take_snapshot());
        if (every > 0 && i % every == 0) {
            const Snapshot now = take_snapshot();
            out("reload " + std::to_string(i) + ": handles " + std::to_string(now.handles) + " tls " +
                std::to_string(now.tls_free) + " fls " +
                std::to_string(now.fls_free) + " heap " + std::to_string(now.heap_busy) + " committed " +
                std::to_string(now.private_committed) + " modules " + std::to_string(now.modules.size()));
        }
    }
    print_snapshot("end", take_snapshot());
    out("reloads = " + std::to_string(done) + " started " + std::to_string(started) + " freed " +
        std::to_string(freed) + (everything ? " stayed " + std::to_string(stayed) : std::string()));
}

// Loads and frees one module `count` times (a reloaded overlay module);
// snapshots after the first `first` rounds and at the end.
void module_rounds(const std::wstring& path, long count, long first) {
    long freed = 0, done = 0;
    for (long i = 1; i <= count; ++i) {
        HMODULE module = ::LoadLibraryW(path.c_str());
        if (module == nullptr) {
            out("module-round " + std::to_string(i) + " = LoadLibrary failed, error " + std::to_string(::GetLastError()));
            break;
        }
        freed += ::FreeLibrary(module) ? 1 : 0;
        done = i;
        if (i == first) print_snapshot("first", take_snapshot());
    }
    print_snapshot("end", take_snapshot());
    out("module-rounds = " + std::to_string(done) + " freed " + std::to_string(freed));
}

HMODULE loader = nullptr;
std::vector<std::wstring> g_reference_modules;
bool g_stop_repeat = false;

std::wstring replace_all(std::wstring text, const std::wstring& from, const std::wstring& to) {
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Runs the commands in argv[first..] in order; 0, or 2 for an unknown command.
int run_commands(const std::vector<std::wstring>& argv, size_t first) {
    int rc = 0;
    const size_t argc = argv.size();
    for (size_t i = first; i < argc; ++i) {
        const std::wstring cmd = argv[i];
        auto arg = [&](void) -> std::wstring { return i + 1 < argc ? argv[++i] : std::wstring(); };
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
            const bool made = make_window(arg()) != nullptr;
            out(std::string("window = ") + (made ? "1" : "0 (error " + std::to_string(::GetLastError()) + ")"));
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
        } else if (cmd == L"barrier") {
            out(std::string("barrier = ") + (wait_barrier(arg()) ? "1" : "0"));
        } else if (cmd == L"snapshot") {
            print_snapshot(narrow(arg()), take_snapshot());
        } else if (cmd == L"rounds") {
            const long count = _wtol(arg().c_str());
            export_rounds(loader, count, _wtol(arg().c_str()));
        } else if (cmd == L"quiet") {
            g_quiet = true;
        } else if (cmd == L"debug-lines") {
            out("debug-lines = " + std::to_string(g_quiet_lines));
        } else if (cmd == L"reload" || cmd == L"reload-all") {
            const std::wstring path = arg();
            const std::wstring ini = arg();
            const long count = _wtol(arg().c_str());
            reload_rounds(path, ini, count, _wtol(arg().c_str()), cmd == L"reload-all");
        } else if (cmd == L"module-rounds") {
            const std::wstring path = arg();
            const long count = _wtol(arg().c_str());
            module_rounds(path, count, _wtol(arg().c_str()));
        } else if (cmd == L"alloc-count") {
            using CountFn = long(__cdecl*)();
            const auto fn = reinterpret_cast<CountFn>(reinterpret_cast<void (*)()>(
                loader ? ::GetProcAddress(loader, "KorvAllocCount") : nullptr));
            out("alloc-count " + narrow(arg()) + " = " + (fn ? std::to_string(fn()) : std::string("missing")));
        } else if (cmd == L"delete") {
            ::DeleteFileW(arg().c_str());
        } else if (cmd == L"mark-modules") {
            g_reference_modules = take_snapshot().modules;
        } else if (cmd == L"check-modules") {
            // A session that left the process otherwise than the marked one
            // ends the repetition: the next would not start from the same state.
            g_stop_repeat = take_snapshot().modules != g_reference_modules;
            out(std::string("modules drift = ") + (g_stop_repeat ? "1" : "0"));
        } else if (cmd == L"repeat") {
            // repeat <from> <to> <count> <count commands...>: the commands once
            // for every number, "{N}" replaced by it, between "session <n>" and
            // "session-end <n>" lines.
            const long from = _wtol(arg().c_str());
            const long to = _wtol(arg().c_str());
            const size_t count = static_cast<size_t>(_wtol(arg().c_str()));
            const size_t body = i + 1;
            i = std::min(argc - 1, i + count);
            g_stop_repeat = false;
            for (long n = from; n <= to && !g_stop_repeat; ++n) {
                std::vector<std::wstring> commands;
                for (size_t k = body; k < body + count && k < argc; ++k)
                    commands.push_back(replace_all(argv[k], L"{N}", std::to_wstring(n)));
                out("session " + std::to_string(n));
                if (run_commands(commands, 0) != 0) return 2;
                out("session-end " + std::to_string(n));
            }
        } else if (cmd == L"setlocale") {
            const char* set = std::setlocale(LC_ALL, narrow(arg()).c_str());
            out(std::string("setlocale = ") + (set != nullptr ? set : "(failed)"));
        } else if (cmd == L"locale") {
            const char* now = std::setlocale(LC_ALL, nullptr);
            out(std::string("locale = ") + (now != nullptr ? now : "(none)"));
        } else if (cmd == L"sleep") {
            ::Sleep(static_cast<DWORD>(_wtoi(arg().c_str())));
        } else if (cmd == L"hold-mutex") {
            // Takes the named mutex and never releases it: the process keeps
            // it until it ends (a game frozen while holding a file's lock).
            HANDLE mutex = ::CreateMutexW(nullptr, FALSE, arg().c_str());
            const bool held = mutex != nullptr && ::WaitForSingleObject(mutex, 60000) == WAIT_OBJECT_0;
            out(std::string("hold-mutex = ") + (held ? "1" : "0"));
        } else {
            out("unknown command " + narrow(cmd));
            rc = 2;
            break;
        }
    }
    return rc;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    void* sink = korvtest::InstallDebugSink(on_debug_line);
    const int rc = run_commands(std::vector<std::wstring>(argv, argv + argc), 1);
    for (HANDLE child : g_children) {
        ::TerminateProcess(child, 0);
        ::CloseHandle(child);
    }
    out("end");
    korvtest::RemoveDebugSink(sink);
    return rc;
}
