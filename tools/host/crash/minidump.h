// A minidump of the game at a crash: the faulting thread with its stack and
// context, the module list and the exception, for a module author's debugger.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvhost {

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
// has passed (dbghelp's MiniDumpWriteDump can only dump the present, and
// hangs under Wine while the game is stopped at a debug event). False with *error set (and no file left
// behind) when the file cannot be written.
bool WriteSavedMiniDump(const SavedState& saved, const std::wstring& path, std::string* error);

}  // namespace korvhost
