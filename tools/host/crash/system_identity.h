// The machine and system a dump describes: the game's, not korvhost's.
#pragma once

#include <windows.h>

namespace korvhost {

// IMAGE_FILE_MACHINE_* of the code the process runs: a 32-bit game under
// WOW64 runs x86 code on an x64 (or ARM64) system.
WORD ProcessMachine(HANDLE process);

// PROCESSOR_ARCHITECTURE_* for an IMAGE_FILE_MACHINE_* value (unknown for one
// it does not know).
WORD ArchitectureOf(WORD machine);

// The system's own version. RtlGetVersion (documented in the driver kit)
// answers the true version; GetVersionExW answers what the calling
// program's manifest declares (6.2 for a program that declares no newer
// Windows), so it is only the fallback.
OSVERSIONINFOEXW SystemVersion();

}  // namespace korvhost
