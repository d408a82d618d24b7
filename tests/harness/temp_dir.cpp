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

std::wstring CaseFiles::Write(const std::string& bytes) {
    const std::wstring file = dir_ / (L"case" + std::to_wstring(next_++) + L".ini");
    return WriteTextFile(file, bytes) ? file : std::wstring();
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

void RemovePath(const std::wstring& path) {
    const DWORD a = ::GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveTree(path);
    } else {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
    }
}

SetAside::SetAside(const std::wstring& path)
    : path_(path), saved_(path + L".korvtest" + std::to_wstring(::GetCurrentProcessId())) {
    RemovePath(saved_);
    moved_ = ::MoveFileW(path_.c_str(), saved_.c_str()) != FALSE;
}

SetAside::~SetAside() {
    RemovePath(path_);
    if (moved_) ::MoveFileW(saved_.c_str(), path_.c_str());
}

}  // namespace korvtest
