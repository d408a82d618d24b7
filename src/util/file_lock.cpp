#include "util/file_lock.h"

#include "util/bounded_format.h"

namespace korv {

void FileLock::NameFor(const wchar_t* path, wchar_t* name) {
    // FNV-1a over the upper-cased UTF-16 units: the same file named in
    // another letter case gets the same lock.
    unsigned long long hash = 1469598103934665603ULL;
    for (const wchar_t* p = path; p != nullptr && *p != L'\0'; ++p) {
        const wchar_t upper = static_cast<wchar_t>(
            reinterpret_cast<ULONG_PTR>(::CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(*p)))));
        hash ^= static_cast<unsigned short>(upper);
        hash *= 1099511628211ULL;
    }
    format_bounded_w(name, kNameRoom, L"Local\\KorvantisFile-%016llx", hash);
}

FileLock::FileLock(const wchar_t* path, DWORD wait_ms) {
    wchar_t name[kNameRoom] = {};
    NameFor(path, name);
    mutex_ = ::CreateMutexW(nullptr, FALSE, name);
    if (mutex_ == nullptr) return;
    const DWORD wait = ::WaitForSingleObject(mutex_, wait_ms);
    owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

FileLock::~FileLock() {
    if (owned_) ::ReleaseMutex(mutex_);
    if (mutex_ != nullptr) ::CloseHandle(mutex_);
}

}  // namespace korv
