#pragma once

#include <windows.h>

// A lock that every process of the session shares for one file: a named
// mutex whose name is derived from the file's full path (letter case does
// not matter). The profile functions rewrite a whole file for each key; a
// process that reads the file while another rewrites it can meet it empty
// and then write that back, losing keys. Holding this lock around each
// profile call on a shared file keeps every reader and writer on whole files.
//
// Never blocks a game for long and never fails the caller: when the mutex
// cannot be made or is held longer than `wait_ms`, the lock is simply not
// held and the caller goes on as before. A mutex left by a process that died
// holding it is taken over. Allocates nothing.
namespace korv {

class FileLock {
public:
    static constexpr DWORD kWaitMs = 5000;

    explicit FileLock(const wchar_t* path, DWORD wait_ms = kWaitMs);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return owned_; }
    // Another holder kept the lock for the whole wait.
    bool busy() const { return mutex_ != nullptr && !owned_; }

    // The mutex name for a path, written into `name` (at least kNameRoom
    // units): "Local\KorvantisFile-" and 16 hex digits of the path's hash.
    static constexpr size_t kNameRoom = 48;
    static void NameFor(const wchar_t* path, wchar_t* name);

private:
    HANDLE mutex_ = nullptr;
    bool owned_ = false;
};

}  // namespace korv
