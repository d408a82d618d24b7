// The nearest exported name below a code address, for the crash report's
// frames. Each module's export table is read from the game once per report
// (the game is stopped meanwhile): a frame costs a search, not a read per
// name.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "process/remote_modules.h"

namespace korvhost {

class ExportNames {
public:
    explicit ExportNames(HANDLE process) : process_(process) {}

    // "name+0x1B" for `address` inside `m`; empty when the module exports no
    // code at or below it.
    std::string Nearest(const RemoteModule& m, std::uint64_t address);

private:
    struct Table {
        std::vector<std::pair<DWORD, DWORD>> code;  // (function RVA, name RVA), by function RVA
        std::map<DWORD, std::string> texts;         // names read so far, by RVA
    };
    Table& TableOf(const RemoteModule& m);

    HANDLE process_;
    std::map<std::uintptr_t, Table> tables_;  // by module base
};

// The name part of "name+0x1B".
std::string ExportName(const std::string& nearest);

}  // namespace korvhost
