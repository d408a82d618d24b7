// A minidump of the game at a crash: the game's machine and system, the
// faulting thread with its context and stack, each module with what names its
// build, the exception and the code around the faulting instruction.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crash/module_identity.h"

namespace korvhost {

struct SavedModule {
    std::uint64_t base = 0;
    std::uint32_t size = 0;
    std::wstring path;
    ModuleIdentity identity;  // read while the module was mapped
};

// A range of the game's memory as it was.
struct SavedMemory {
    std::uint64_t base = 0;
    std::vector<unsigned char> bytes;
};

// What korvhost saved at a first-chance exception: the faulting thread's
// state and stack, the code around the faulting instruction, the module list.
struct SavedState {
    DWORD thread_id = 0;
    WORD machine = IMAGE_FILE_MACHINE_UNKNOWN;  // the game's (IMAGE_FILE_MACHINE_*)
    const EXCEPTION_RECORD* record = nullptr;
    const CONTEXT* context = nullptr;
    std::uint64_t stack_base = 0;
    const std::vector<unsigned char>* stack = nullptr;
    const SavedMemory* code = nullptr;  // may be empty
    const std::vector<SavedModule>* modules = nullptr;
};

// Writes a minidump from `saved` alone, for a moment that has passed
// (dbghelp's MiniDumpWriteDump can only dump the present). False with *error
// set (and no file left behind) when the file cannot be written.
bool WriteSavedMiniDump(const SavedState& saved, const std::wstring& path, std::string* error);

}  // namespace korvhost
