// The machine and exports of the system's own DLLs, read once per process:
// every module korvhost checks needs kernel32.dll and friends, and a system
// DLL is a few MB that does not change while korvhost runs (a changed size
// or write time reads it again).
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "pe/pe_imports.h"

namespace korvhost {

struct SystemExports {
    bool readable = false;
    std::string error;
    WORD machine = 0;
    std::shared_ptr<const PeExportTable> exports;  // never null
};

SystemExports CachedSystemExports(const std::wstring& path);

}  // namespace korvhost
