// A module file read into memory and its PE headers checked, for korvhost's
// look at imports and exports without loading anything.
//
// Why a reader of our own and not LoadLibraryExW(LOAD_LIBRARY_AS_IMAGE_RESOURCE):
// the file is untrusted (a broken download, a module of the other machine, a
// mutated test file), and mapping it hands every header field to the system's
// image loader first (under Wine, to code that was never meant for hostile
// files); the reader also has to give the same answers for both machines and
// on every Windows. So every field goes through one bounded view (ByteView),
// and an address that does not fit ends in an error text, never in a read.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pe/pe_view.h"

namespace korvhost {

// Module files korvhost reads whole; the ones it meets are a few MB.
constexpr std::size_t kMaxPeFile = 256u << 20;

class PeImage {
public:
    // Reads and checks the headers of `path`; false with *error saying what
    // is wrong ("cannot be read: ...", "has no PE header", ...).
    bool Load(const std::wstring& path, std::string* error);
    // The same for bytes already in memory.
    bool Parse(std::vector<unsigned char> bytes, std::string* error);

    WORD machine() const { return machine_; }
    bool is_dll() const { return is_dll_; }
    bool pe32plus() const { return pe32plus_; }
    std::uint64_t image_base() const { return image_base_; }
    ByteView bytes() const { return ByteView(bytes_.data(), bytes_.size()); }

    // Data directory `index` (IMAGE_DIRECTORY_ENTRY_*): false when the image
    // has none there.
    bool Directory(unsigned index, IMAGE_DATA_DIRECTORY* dir) const;
    // The file bytes behind [rva, rva + length): false unless all of them lie
    // in the headers or in one section's data in the file.
    bool RvaView(std::uint64_t rva, std::uint64_t length, ByteView* out) const;
    template <typename T>
    bool ReadRva(std::uint64_t rva, T* out) const {
        ByteView v;
        return RvaView(rva, sizeof(T), &v) && v.Read(0, out);
    }
    // The file offset of `rva`; false when no file byte lies there.
    bool FileOffset(std::uint64_t rva, std::uint64_t* offset) const {
        std::uint64_t room = 0;
        return Locate(rva, offset, &room);
    }
    // A NUL-terminated string at `rva` of at most `max` characters.
    bool RvaString(std::uint64_t rva, std::size_t max, std::string* out) const;

private:
    // File offset of `rva` and how many bytes from there belong to it.
    bool Locate(std::uint64_t rva, std::uint64_t* offset, std::uint64_t* room) const;

    struct Section {
        DWORD rva = 0;
        DWORD virtual_size = 0;
        DWORD raw_offset = 0;
        DWORD raw_size = 0;
    };

    std::vector<unsigned char> bytes_;
    std::vector<Section> sections_;
    std::vector<IMAGE_DATA_DIRECTORY> directories_;
    std::uint64_t image_base_ = 0;
    DWORD size_of_headers_ = 0;
    WORD machine_ = 0;
    bool is_dll_ = false;
    bool pe32plus_ = false;
};

// Reads a whole file of at most kMaxPeFile bytes; false with *error.
bool ReadFileBytes(const std::wstring& path, std::vector<unsigned char>* bytes, std::string* error);

}  // namespace korvhost
