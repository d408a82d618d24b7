// A minidump of the game at a crash: its threads with their stacks, its
// module list and the exception, for a module author's debugger.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvhost {

// Writes the dump of `process` to `path` (replacing a file of that name).
// `record` and `context` are the exception and the faulting thread's state
// as korvhost saw them at the exception; the dump's exception stream holds
// them even when the thread has moved on since. False with *error set (and no
// file left behind) when the dump could not be written.
bool WriteMiniDump(HANDLE process, DWORD pid, DWORD thread_id, const EXCEPTION_RECORD& record, const CONTEXT& context,
                   const std::wstring& path, std::string* error);

struct SavedModule {
    std::uint64_t base = 0;
    std::uint32_t size = 0;
    std::wstring path;
};

// What korvhost saved at a first-chance exception: the faulting thread's
// state and stack, the module list.
struct SavedState {
    DWORD thread_id = 0;
    const EXCEPTION_RECORD* record = nullptr;
    const CONTEXT* context = nullptr;
    std::uint64_t stack_base = 0;
    const std::vector<unsigned char>* stack = nullptr;
    const std::vector<SavedModule>* modules = nullptr;
};

// Writes a minidump from `saved` alone (system information, the faulting
// thread with its stack, the module list, the exception), for a moment that
// has passed: under Wine, MiniDumpWriteDump hangs unless the game is stopped
// at its last-chance exception. False with *error set (and no file left
// behind) when the file cannot be written.
bool WriteSavedMiniDump(const SavedState& saved, const std::wstring& path, std::string* error);

}  // namespace korvhost
