#include "pe/pe_imports.h"

#include <cstdint>

#include "base/text.h"

namespace korvhost {

namespace {

// Bounds far past any real module, so that a flipped count or a table
// without its terminator ends in an error, not in a long loop.
constexpr std::size_t kMaxImportDlls = 4096;
constexpr std::size_t kMaxThunksPerDll = 1u << 16;
// Tables may overlap: all DLLs together, too.
constexpr std::size_t kMaxSymbols = 1u << 17;
constexpr std::size_t kMaxDllName = 512;
constexpr std::size_t kMaxSymbolName = 4096;
constexpr DWORD kMaxExports = 1u << 16;  // ordinals are 16 bits

// The delay-load descriptor, as the linker writes it (winnt.h's
// IMAGE_DELAYLOAD_DESCRIPTOR without its bitfield union).
struct DelayDescriptor {
    DWORD attributes;
    DWORD dll_name;
    DWORD module_handle;
    DWORD address_table;
    DWORD name_table;
    DWORD bound_table;
    DWORD unload_table;
    DWORD time_stamp;
};

// Reads the lookup table at `rva` (one entry per imported function, ended by
// a zero entry). `base` turns addresses into RVAs (non-zero only for the old
// delay-load format, which stores virtual addresses).
bool ReadThunks(const PeImage& image, std::uint64_t rva, std::uint64_t base, PeImportedDll* dll, std::size_t* budget,
                std::string* error) {
    const std::uint64_t width = image.pe32plus() ? 8 : 4;
    const std::uint64_t ordinal_flag = image.pe32plus() ? IMAGE_ORDINAL_FLAG64 : IMAGE_ORDINAL_FLAG32;
    for (std::size_t i = 0;; ++i) {
        if (i == kMaxThunksPerDll) {
            *error = "has an import list for " + dll->dll + " without an end";
            return false;
        }
        std::uint64_t thunk = 0;
        bool ok = false;
        if (width == 8) {
            ok = image.ReadRva(rva + i * width, &thunk);
        } else {
            DWORD t = 0;
            ok = image.ReadRva(rva + i * width, &t);
            thunk = t;
        }
        if (!ok) {
            *error = "has an import list for " + dll->dll + " outside the file (at " + Hex(rva + i * width) + ")";
            return false;
        }
        if (thunk == 0) return true;
        if (*budget == 0) {
            *error = "has more imports than any module (over " + std::to_string(kMaxSymbols) + ")";
            return false;
        }
        --*budget;
        PeImportedSymbol symbol;
        if ((thunk & ordinal_flag) != 0) {
            symbol.by_ordinal = true;
            symbol.ordinal = static_cast<WORD>(thunk & 0xFFFF);
        } else {
            if (thunk < base) {
                *error = "has an import from " + dll->dll + " at an address below the image (" + Hex(thunk) + ")";
                return false;
            }
            // IMAGE_IMPORT_BY_NAME: a 2-byte hint, then the name.
            const std::uint64_t by_name = thunk - base;
            if (by_name > 0xFFFFFFFFull || !image.ReadRva(by_name, &symbol.hint) ||
                !image.RvaString(by_name + 2, kMaxSymbolName, &symbol.name)) {
                *error = "has the name of an import from " + dll->dll + " outside the file (at " + Hex(by_name) + ")";
                return false;
            }
        }
        dll->symbols.push_back(std::move(symbol));
    }
}

bool ReadNormal(const PeImage& image, std::vector<PeImportedDll>* imports, std::size_t* budget, std::string* error) {
    IMAGE_DATA_DIRECTORY dir{};
    if (!image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT, &dir)) return true;
    for (std::size_t i = 0;; ++i) {
        if (i == kMaxImportDlls) {
            *error = "has an import table without an end";
            return false;
        }
        IMAGE_IMPORT_DESCRIPTOR d{};
        if (!image.ReadRva(std::uint64_t{dir.VirtualAddress} + i * sizeof(d), &d)) {
            *error = "has an import table outside the file (at " + Hex(dir.VirtualAddress) + ")";
            return false;
        }
        // The loader stops at the first entry without a name or an address table.
        if (d.Name == 0 || d.FirstThunk == 0) return true;
        PeImportedDll dll;
        if (!image.RvaString(d.Name, kMaxDllName, &dll.dll) || dll.dll.empty()) {
            *error = "has the name of an imported DLL outside the file (at " + Hex(d.Name) + ")";
            return false;
        }
        // Without a separate lookup table the address table holds the names.
        const DWORD lookup = d.OriginalFirstThunk != 0 ? d.OriginalFirstThunk : d.FirstThunk;
        if (!ReadThunks(image, lookup, 0, &dll, budget, error)) return false;
        imports->push_back(std::move(dll));
    }
}

bool ReadDelay(const PeImage& image, std::vector<PeImportedDll>* imports, std::size_t* budget, std::string* error) {
    IMAGE_DATA_DIRECTORY dir{};
    if (!image.Directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT, &dir)) return true;
    for (std::size_t i = 0;; ++i) {
        if (i == kMaxImportDlls) {
            *error = "has a delay-load table without an end";
            return false;
        }
        DelayDescriptor d{};
        if (!image.ReadRva(std::uint64_t{dir.VirtualAddress} + i * sizeof(d), &d)) {
            *error = "has a delay-load table outside the file (at " + Hex(dir.VirtualAddress) + ")";
            return false;
        }
        if (d.dll_name == 0) return true;
        // Bit 0 clear: the old format, with virtual addresses instead of RVAs.
        const std::uint64_t base = (d.attributes & 1) != 0 ? 0 : image.image_base();
        if (d.dll_name < base || d.name_table < base) {
            *error = "has a delay-load table with addresses below the image";
            return false;
        }
        PeImportedDll dll;
        dll.delay = true;
        if (!image.RvaString(d.dll_name - base, kMaxDllName, &dll.dll) || dll.dll.empty()) {
            *error = "has the name of a delay-loaded DLL outside the file (at " + Hex(d.dll_name) + ")";
            return false;
        }
        if (d.name_table != 0 && !ReadThunks(image, d.name_table - base, base, &dll, budget, error)) return false;
        imports->push_back(std::move(dll));
    }
}

}  // namespace

bool ReadImports(const PeImage& image, std::vector<PeImportedDll>* imports, std::string* error) {
    imports->clear();
    std::size_t budget = kMaxSymbols;
    return ReadNormal(image, imports, &budget, error) && ReadDelay(image, imports, &budget, error);
}

const PeExport* PeExportTable::ByName(const std::string& name) const {
    const auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &entries[it->second];
}

const PeExport* PeExportTable::ByOrdinal(DWORD ordinal) const {
    const auto it = by_ordinal_.find(ordinal);
    return it == by_ordinal_.end() ? nullptr : &entries[it->second];
}

const PeExport* PeExportTable::ByNameAsWindows(const std::string& name, WORD hint, NameLookup* result) const {
    NameLookup local = NameLookup::kFound;
    NameLookup* r = result != nullptr ? result : &local;
    *r = NameLookup::kFound;
    if (hint < names_.size() && names_[hint] == name) return &entries[name_entry_[hint]];
    // The loader's binary search, probe for probe (an unsorted table makes
    // the probes matter): bounds inclusive, the middle rounded down, bytes
    // compared as strcmp does.
    long long low = 0;
    long long high = static_cast<long long>(names_.size()) - 1;
    while (low <= high) {
        const long long mid = (low + high) / 2;
        const std::size_t at = static_cast<std::size_t>(mid);
        const int order = name.compare(names_[at]);
        if (order == 0) return &entries[name_entry_[at]];
        if (order < 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    *r = ByName(name) != nullptr ? NameLookup::kUnsortedMissed : NameLookup::kAbsent;
    return nullptr;
}

std::vector<std::string> PeExportTable::Names() const { return names_; }

bool ReadExports(const PeImage& image, PeExportTable* table, std::string* error) {
    *table = PeExportTable();
    IMAGE_DATA_DIRECTORY dir{};
    if (!image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT, &dir)) return true;
    IMAGE_EXPORT_DIRECTORY exp{};
    if (!image.ReadRva(dir.VirtualAddress, &exp)) {
        *error = "has an export table outside the file (at " + Hex(dir.VirtualAddress) + ")";
        return false;
    }
    if (exp.NumberOfFunctions > kMaxExports || exp.NumberOfNames > kMaxExports) {
        *error = "has an export table that claims " + std::to_string(exp.NumberOfFunctions) + " functions and " +
                 std::to_string(exp.NumberOfNames) + " names";
        return false;
    }
    if (exp.Name != 0) image.RvaString(exp.Name, kMaxDllName, &table->dll_name);  // only for show
    ByteView functions, names, ordinals;
    if ((exp.NumberOfFunctions != 0 &&
         !image.RvaView(exp.AddressOfFunctions, std::uint64_t{exp.NumberOfFunctions} * 4, &functions)) ||
        (exp.NumberOfNames != 0 &&
         (!image.RvaView(exp.AddressOfNames, std::uint64_t{exp.NumberOfNames} * 4, &names) ||
          !image.RvaView(exp.AddressOfNameOrdinals, std::uint64_t{exp.NumberOfNames} * 2, &ordinals)))) {
        *error = "has export lists outside the file";
        return false;
    }
    // Slot i exports ordinal Base + i; an address inside the export
    // directory is a forwarder's text.
    std::vector<std::size_t> slot_entry(exp.NumberOfFunctions, SIZE_MAX);
    for (DWORD i = 0; i < exp.NumberOfFunctions; ++i) {
        DWORD rva = 0;
        functions.Read(std::uint64_t{i} * 4, &rva);
        if (rva == 0) continue;
        const std::uint64_t ordinal = std::uint64_t{exp.Base} + i;
        if (ordinal > 0xFFFF) break;  // no import can name it
        PeExport e;
        e.ordinal = static_cast<DWORD>(ordinal);
        if (rva >= dir.VirtualAddress && rva - dir.VirtualAddress < dir.Size &&
            (!image.RvaString(rva, kMaxSymbolName, &e.forward) || e.forward.empty())) {
            *error = "has a forwarder text outside the file (at " + Hex(rva) + ")";
            return false;
        }
        slot_entry[i] = table->entries.size();
        table->by_ordinal_.emplace(e.ordinal, table->entries.size());
        table->entries.push_back(std::move(e));
    }
    for (DWORD i = 0; i < exp.NumberOfNames; ++i) {
        DWORD name_rva = 0;
        WORD slot = 0;
        names.Read(std::uint64_t{i} * 4, &name_rva);
        ordinals.Read(std::uint64_t{i} * 2, &slot);
        std::string name;
        if (!image.RvaString(name_rva, kMaxSymbolName, &name)) {
            *error = "has an exported name outside the file (at " + Hex(name_rva) + ")";
            return false;
        }
        if (slot >= exp.NumberOfFunctions || slot_entry[slot] == SIZE_MAX) {
            *error = "has the exported name " + name + " pointing at no function";
            return false;
        }
        PeExport& e = table->entries[slot_entry[slot]];
        if (e.name.empty()) e.name = name;
        table->by_name_.emplace(name, slot_entry[slot]);
        table->names_.push_back(std::move(name));
        table->name_entry_.push_back(slot_entry[slot]);
    }
    return true;
}

bool SplitForward(const std::string& forward, std::string* dll, PeImportedSymbol* symbol) {
    const std::size_t dot = forward.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == forward.size()) return false;
    *dll = forward.substr(0, dot);
    if (dll->find('.') == std::string::npos) *dll += ".dll";
    const std::string what = forward.substr(dot + 1);
    *symbol = PeImportedSymbol();
    if (what[0] == '#') {
        if (what.size() < 2 || what.size() > 6) return false;
        unsigned long value = 0;
        for (std::size_t i = 1; i < what.size(); ++i) {
            if (what[i] < '0' || what[i] > '9') return false;
            value = value * 10 + static_cast<unsigned long>(what[i] - '0');
        }
        if (value > 0xFFFF) return false;
        symbol->by_ordinal = true;
        symbol->ordinal = static_cast<WORD>(value);
    } else {
        symbol->name = what;
    }
    return true;
}

}  // namespace korvhost
