#include "process_figures.h"

#include <tlhelp32.h>

namespace korv_test {

namespace {

// Handle values are multiples of 4 and a process's table fills from the low
// end, reusing freed entries. Every candidate is duplicated into this process
// (and closed again): one that exists either duplicates or fails with an
// error other than ERROR_INVALID_HANDLE (a type that refuses duplication).
// The scan ends this many candidates past the highest one that existed.
constexpr std::uintptr_t kHandleGap = 16384;

unsigned CountHandles(HANDLE process) {
    unsigned count = 0;
    std::uintptr_t last = 0;
    const HANDLE self = ::GetCurrentProcess();
    for (std::uintptr_t value = 4; value - last <= kHandleGap * 4; value += 4) {
        HANDLE copy = nullptr;
        const HANDLE candidate = reinterpret_cast<HANDLE>(value);
        if (::DuplicateHandle(process, candidate, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
            ::CloseHandle(copy);
        } else if (::GetLastError() == ERROR_INVALID_HANDLE) {
            continue;
        }
        ++count;
        last = value;
    }
    return count;
}

std::uint64_t PrivateCommitted(HANDLE process) {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    std::uint64_t total = 0;
    auto at = static_cast<const char*>(info.lpMinimumApplicationAddress);
    const auto end = static_cast<const char*>(info.lpMaximumApplicationAddress);
    MEMORY_BASIC_INFORMATION region{};
    while (at < end && ::VirtualQueryEx(process, at, &region, sizeof(region)) == sizeof(region)) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        if (next <= at) break;  // a zero-sized answer would loop forever
        at = next;
    }
    return total;
}

unsigned CountThreads(DWORD pid) {
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    unsigned count = 0;
    for (BOOL ok = ::Thread32First(snap, &entry); ok; ok = ::Thread32Next(snap, &entry))
        if (entry.th32OwnerProcessID == pid) ++count;
    ::CloseHandle(snap);
    return count;
}

}  // namespace

bool MeasureProcess(HANDLE process, DWORD pid, ProcessFigures* out) {
    if (::WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        ::SetLastError(ERROR_PROCESS_ABORTED);
        return false;
    }
    ProcessFigures f;
    f.handles = CountHandles(process);
    if (!::GetProcessHandleCount(process, &f.handle_count_api)) f.handle_count_api = 0;
    f.private_committed = PrivateCommitted(process);
    f.threads = CountThreads(pid);
    *out = f;
    return true;
}

}  // namespace korv_test
