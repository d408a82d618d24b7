// The import and delay-load import tables of a module, and its export table,
// read through PeImage: a damaged table ends in an error text.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "pe/pe_image.h"

namespace korvhost {

struct PeImportedSymbol {
    bool by_ordinal = false;
    WORD ordinal = 0;         // when by_ordinal
    std::string name;         // otherwise
    WORD hint = 0;            // the importer's guess at the name's index in the exporter's name table
    // "Foo" or "#12", as findings show it.
    std::string Display() const { return by_ordinal ? "#" + std::to_string(ordinal) : name; }
};

struct PeImportedDll {
    std::string dll;          // as written in the table ("KERNEL32.dll")
    bool delay = false;       // from the delay-load table: loaded at the first call
    std::vector<PeImportedSymbol> symbols;
};

// Both import tables, normal imports first; false with *error when either is
// damaged (an address or count that does not fit the file).
bool ReadImports(const PeImage& image, std::vector<PeImportedDll>* imports, std::string* error);

struct PeExport {
    DWORD ordinal = 0;
    std::string name;         // empty for an export by ordinal only
    std::string forward;      // "OTHER.Func" or "OTHER.#12" for a forwarder
};

// How a name lookup went, the way the Windows loader looks a name up: the
// name table entry at the importer's hint first, then a binary search of the
// table (which the linker sorts in strcmp order).
enum class NameLookup {
    kFound,
    kAbsent,           // no entry of the table has the name
    kUnsortedMissed,   // the table has it, but it is not sorted: the binary search misses it
};

class PeExportTable {
public:
    // Any entry with the name (a plain look at the table).
    const PeExport* ByName(const std::string& name) const;
    // As the Windows loader finds it; *result tells why not (may be null).
    const PeExport* ByNameAsWindows(const std::string& name, WORD hint, NameLookup* result) const;
    const PeExport* ByOrdinal(DWORD ordinal) const;
    // Every exported name, in the table's order.
    std::vector<std::string> Names() const;

    std::string dll_name;     // the name the module gives itself
    std::vector<PeExport> entries;   // every function slot with an address

private:
    friend bool ReadExports(const PeImage& image, PeExportTable* table, std::string* error);
    std::map<std::string, std::size_t> by_name_;
    std::map<DWORD, std::size_t> by_ordinal_;
    std::vector<std::string> names_;
    std::vector<std::size_t> name_entry_;  // entries index of names_[i]
};

// The export table; a module without one gives true and an empty table.
bool ReadExports(const PeImage& image, PeExportTable* table, std::string* error);

// Splits a forwarder "dll.Func" / "dll.#12" into the DLL's file name (".dll"
// added when it has no extension) and the symbol; false when malformed.
bool SplitForward(const std::string& forward, std::string* dll, PeImportedSymbol* symbol);

}  // namespace korvhost
