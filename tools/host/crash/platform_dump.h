// dbghelp's MiniDumpWriteDump of the game as it stands, on a thread of its
// own with a bounded wait: under Wine it has hung while the game was stopped
// at a debug event.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace korvhost {

struct PlatformDumpRequest {
    HANDLE process = nullptr;  // duplicated for the writer; stays the caller's
    DWORD pid = 0;
    DWORD thread_id = 0;  // the faulting thread
    EXCEPTION_RECORD record{};
    CONTEXT context{};
    // Added to the dump besides what MiniDumpNormal holds: the code around
    // the faulting instruction.
    std::uint64_t code_base = 0;
    std::uint32_t code_size = 0;
};

enum class PlatformDump {
    kWritten,   // `path` holds the dump
    kFailed,    // *detail says why; nothing at `path`
    kTimedOut,  // not done within the wait; nothing at `path`, now or later
};

// The dump is written to a temporary name beside `path` and renamed to it
// only when done in time: a writer that finishes later removes its own file.
PlatformDump WritePlatformDump(const PlatformDumpRequest& request, const std::wstring& path, DWORD wait_ms,
                               std::string* detail);

}  // namespace korvhost
