#include "harness/temp_dir.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "harness/files.h"

namespace korvtest {

namespace {
std::atomic<unsigned> g_counter{0};
}

TempDir::TempDir() {
    for (;;) {
        path_ = L"C:\\korvtest\\t" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                std::to_wstring(g_counter++);
        if (!FileExists(path_)) break;
    }
    MakeDirs(path_);
}

TempDir::~TempDir() {
    if (!keep_) RemoveTree(path_);
}

void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = path + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(child.c_str());
            }
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::RemoveDirectoryW(path.c_str());
}

}  // namespace korvtest
