// What a process holds, measured from outside it with documented calls, so
// that a test can see whether something it repeats many times in a game
// leaks there.
#pragma once

#include <windows.h>

#include <cstdint>

namespace korv_test {

struct ProcessFigures {
    unsigned handles = 0;          // counted one by one (see CountHandles)
    DWORD handle_count_api = 0;    // what GetProcessHandleCount answers, for comparison
    std::uint64_t private_committed = 0;  // bytes: committed private regions
    unsigned threads = 0;
};

// `process` needs PROCESS_DUP_HANDLE, PROCESS_QUERY_INFORMATION and
// PROCESS_VM_READ. False (with the last error set) when it cannot be read.
bool MeasureProcess(HANDLE process, DWORD pid, ProcessFigures* out);

}  // namespace korv_test
