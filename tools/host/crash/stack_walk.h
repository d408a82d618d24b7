// The faulting thread's stack as return addresses, walked by dbghelp from the
// thread's context at the exception (the same walk a debugger shows).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvhost {

struct WalkModule {
    std::uint64_t base = 0;
    DWORD size = 0;
    std::wstring path;
};

// The thread's stack as it was at the exception: the walk may come after the
// thread has unwound it.
struct StackCopy {
    std::uint64_t base = 0;  // address of bytes[0], the stack pointer then
    std::vector<unsigned char> bytes;
};

// Copies the stack from the context's stack pointer up (at most 256 KiB, and
// only what is committed).
StackCopy CopyStack(HANDLE process, const CONTEXT& context);

// Program counters of `thread` in `process`, innermost first (the faulting
// instruction, then each return address), at most `max_frames` of them.
// `context` is the thread's state at the exception and is not changed;
// `modules` are the process's modules, whose unwind tables the walk reads;
// reads inside `stack` are served from the copy. `thread` may be null. An
// empty list with *problem set when the walk could not start.
std::vector<std::uint64_t> WalkStack(HANDLE process, HANDLE thread, const CONTEXT& context,
                                     const std::vector<WalkModule>& modules, const StackCopy& stack,
                                     std::size_t max_frames, std::string* problem);

}  // namespace korvhost
