// What korvhost reads from a module file without loading it: the machine it
// was built for and the names it exports.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace korvhost {

// The machine type of a PE file (IMAGE_FILE_MACHINE_I386 or _AMD64), 0 when
// the file cannot be read or is not a PE image. *is_dll tells a DLL apart.
WORD PeMachine(const std::wstring& path, bool* is_dll = nullptr);
const char* MachineName(WORD machine);
// The machine this korvhost was built for.
WORD OwnMachine();

// The exported names of a PE file, read from its export table on disk. False
// when the file is no readable PE image; an image without an export table
// gives true and no names.
bool PeExports(const std::wstring& path, std::vector<std::string>* names);

}  // namespace korvhost
