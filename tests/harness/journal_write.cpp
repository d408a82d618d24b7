#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness/journal_write.h"

namespace {

std::string own_file_name() {
    HMODULE self = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&own_file_name), &self);
    char path[1024] = {};
    ::GetModuleFileNameA(self, path, sizeof(path) - 1);
    const char* slash = std::strrchr(path, '\\');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

void journal_write(const char* what, const char* args) {
    wchar_t file[1024] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"KORV_JOURNAL", file, 1023);
    if (n == 0 || n >= 1023) return;
    std::string line = own_file_name() + "|" + what;
    if (args != nullptr) line += std::string("|") + args;
    line += "\n";
    HANDLE h = ::CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(h);
}

void journal_writef(const char* what, const char* fmt, ...) {
    char buf[2048];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof(buf), fmt, args);
    va_end(args);
    journal_write(what, buf);
}

std::string journal_utf8(const wchar_t* text) {
    if (text == nullptr) return "(null)";
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n) - 1);
    return out;
}

int journal_result(const char* entry, int fallback) {
    char name[128];
    std::snprintf(name, sizeof(name), "KORV_FIX_%s", entry);
    char value[64] = {};
    const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof(value));
    if (n == 0 || n >= sizeof(value)) return fallback;
    return std::atoi(value);
}
