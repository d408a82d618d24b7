// What names a module's exact build for a debugger on another machine: the
// link time stamp and checksum of its headers, its CodeView record (the
// symbol file's name and signature), its file version.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvhost {

struct ModuleIdentity {
    bool headers = false;  // the PE headers could be read
    DWORD time_date_stamp = 0;
    DWORD check_sum = 0;
    std::vector<unsigned char> codeview;  // the "RSDS" or "NB10" record; empty when the module has none
};

// Read from the module's image as mapped in `process` (the file may have
// changed since): every field bounded by the image's `size`.
ModuleIdentity ReadModuleIdentity(HANDLE process, std::uint64_t base, std::uint64_t size);

// The fixed part of the file's version resource; false when it has none.
bool ReadFixedFileVersion(const std::wstring& path, VS_FIXEDFILEINFO* out);

}  // namespace korvhost
