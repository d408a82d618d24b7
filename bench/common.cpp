// Output, the clock and files.
#include <windows.h>
#include <algorithm>
#include <cstdarg>
#include <csignal>
#include <cstdio>

#include "bench.h"

namespace bench {

// ---- output -------------------------------------------------------------------

void out(const std::string& text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    char buf[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    return buf;
}

void note(const std::string& text) { out("# " + text + "\n"); }

// ---- where a stopped run was ----------------------------------------------------

namespace {

char g_progress[256] = "setting up";

// Signal and exception handlers: only calls that need no heap and no lock.
void say_stop(const char* what) {
    char text[512];
    const int n = std::snprintf(text, sizeof text, "korv_bench: %s in %s; the run stopped there and wrote no report\n",
                                what, g_progress);
    DWORD written = 0;
    if (n > 0)
        ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::min<int>(n, sizeof text - 1)),
                    &written, nullptr);
}

void on_abort(int) {
    say_stop("a start aborted the process (the C runtime's abort())");
    ::ExitProcess(3);
}

LONG WINAPI on_crash(EXCEPTION_POINTERS* info) {
    char what[96];
    std::snprintf(what, sizeof what, "a start crashed the process (exception 0x%08lx)",
                  static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
    say_stop(what);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void progress(const std::string& where) {
    std::snprintf(g_progress, sizeof g_progress, "%s", where.c_str());
}

void install_stop_reporting() {
    std::signal(SIGABRT, on_abort);
    ::SetUnhandledExceptionFilter(on_crash);
}

// ---- time ---------------------------------------------------------------------

double g_tick_ms = 0;

long long now() {
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return t.QuadPart;
}

double ms(long long ticks) { return static_cast<double>(ticks) * g_tick_ms; }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- files --------------------------------------------------------------------

bool write_file(const std::string& path, const std::string& text) {
    HANDLE f = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(f);
    return ok && written == text.size();
}

std::string read_file(const std::string& path) {
    std::string text;
    HANDLE f = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return text;
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(f, buf, sizeof(buf), &got, nullptr) && got > 0) text.append(buf, got);
    ::CloseHandle(f);
    return text;
}

// Dates a file a day back. Wine re-reads an INI file on every profile call
// while its last write is less than about two seconds old; a game finds its
// installation's files long written.
bool backdate(const std::string& path) {
    HANDLE f = ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
    t.QuadPart -= 24ULL * 3600 * 10000000;
    ft.dwLowDateTime = t.LowPart;
    ft.dwHighDateTime = t.HighPart;
    const BOOL ok = ::SetFileTime(f, nullptr, nullptr, &ft);
    ::CloseHandle(f);
    return ok != 0;
}

bool write_old_file(const std::string& path, const std::string& text) { return write_file(path, text) && backdate(path); }

bool copy_file(const std::string& from, const std::string& to) {
    if (::CopyFileA(from.c_str(), to.c_str(), FALSE)) return true;
    note("cannot copy " + from + " to " + to);
    return false;
}

}  // namespace bench
