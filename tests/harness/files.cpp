#include "harness/files.h"

#include <windows.h>
#include <shlobj.h>

#include "util/strconv.h"

#ifndef KORV_LOADER_VERSION
#define KORV_LOADER_VERSION "unknown"
#endif

namespace korvtest {

std::wstring TestBin() {
    wchar_t path[MAX_PATH * 4] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH * 4 - 1);
    std::wstring p(path);
    return p.substr(0, p.find_last_of(L'\\'));
}

std::wstring Fixture(const std::wstring& rel) { return TestBin() + L"\\fixtures\\" + rel; }
std::wstring LoaderDll() { return TestBin() + L"\\loader\\KorvantisLoader.dll"; }
std::wstring NextLoaderDll() { return TestBin() + L"\\loader-next\\KorvantisLoader.dll"; }
std::string LoaderVersion() { return KORV_LOADER_VERSION; }
std::wstring HostExe() { return TestBin() + L"\\korv_testhost.exe"; }

bool WriteTextFile(const std::wstring& path, const std::string& bytes) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(h);
    return ok && written == bytes.size();
}

std::string ReadTextFile(const std::wstring& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string out;
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(h, buf, sizeof(buf), &got, nullptr) && got > 0) out.append(buf, got);
    ::CloseHandle(h);
    return out;
}

bool FileExists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CopyInto(const std::wstring& from, const std::wstring& to) {
    return ::CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
}

bool MakeDirs(const std::wstring& path) {
    const int rc = ::SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    return rc == ERROR_SUCCESS || rc == ERROR_ALREADY_EXISTS || rc == ERROR_FILE_EXISTS;
}

std::wstring Widen(const std::string& ansi) { return ToWideString(ansi.c_str(), 0); }
std::string Narrow(const std::wstring& wide) { return ToNarrowString(wide, 0); }

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

}  // namespace korvtest
