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
// reads inside `stack` are served from the copy. `thread` may be null.
// Symbol files are looked for only in `symbol_path` (see LocalSymbolPath). An
// empty list with *problem set when the walk could not start.
std::vector<std::uint64_t> WalkStack(HANDLE process, HANDLE thread, const CONTEXT& context,
                                     const std::vector<WalkModule>& modules, const StackCopy& stack,
                                     const std::wstring& symbol_path, std::size_t max_frames, std::string* problem);

// The folders of `modules` and `loader_folder`, as a symbol search path: an
// explicit path keeps dbghelp from _NT_SYMBOL_PATH, whose symbol server
// would be asked for files while the game stands still. A folder whose name
// holds the path's separator is left out.
std::wstring LocalSymbolPath(const std::vector<WalkModule>& modules, const std::wstring& loader_folder);

// Return addresses found by scanning `stack` (innermost first): values that
// point into one of `modules` just after a call instruction. For a walk that
// stopped at the first frame (code without frame pointers or unwind data);
// such a list may hold stale addresses and says less than a walk.
std::vector<std::uint64_t> ScanStack(HANDLE process, const StackCopy& stack, const std::vector<WalkModule>& modules,
                                     std::size_t max_frames);

}  // namespace korvhost
