// The crash's minidump: where it goes, and which writer makes it.
#pragma once

#include <windows.h>

#include <string>

#include "crash/minidump.h"

namespace korvhost {

struct DumpTarget {
    HANDLE process = nullptr;
    DWORD pid = 0;
    std::wstring game_path;
    std::wstring dump_dir;  // empty: the loader's data folder
};

struct DumpResult {
    std::wstring path;   // empty when no dump was written
    std::string writer;  // which writer made it, and why that one
    std::string error;   // why none was written
};

// `at_the_exception`: the game is stopped at the exception `saved` describes,
// so dbghelp's MiniDumpWriteDump (which dumps the present) is tried first,
// with a bounded wait; korvhost's own writer, from `saved`, makes the dump
// when it does not finish in time or fails, and when the moment has passed.
DumpResult WriteCrashDump(const DumpTarget& target, const SavedState& saved, bool at_the_exception);

// The code around `address` in `process` (within the memory region that
// holds it); empty when none can be read.
SavedMemory CodeAround(HANDLE process, std::uint64_t address);

}  // namespace korvhost
