#include "pe/pe_resources.h"

#include <cstdint>

#include "base/text.h"

namespace korvhost {

namespace {

// Far past the entries any real directory has at one level.
constexpr std::uint32_t kMaxEntries = 1u << 14;

// The entry with numeric `id` in the directory at `offset` (relative to the
// start of the resource section); `any` takes the first entry (languages).
// *next is the entry's target and *subdir whether it is a directory.
ResourceLookup Entry(const PeImage& image, std::uint64_t root, std::uint32_t offset, bool any, WORD id,
                     std::uint32_t* next, bool* subdir, std::string* error) {
    IMAGE_RESOURCE_DIRECTORY dir{};
    if (!image.ReadRva(root + offset, &dir)) {
        *error = "has a resource directory outside the file";
        return ResourceLookup::kDamaged;
    }
    const std::uint32_t count = std::uint32_t{dir.NumberOfNamedEntries} + dir.NumberOfIdEntries;
    if (count > kMaxEntries) {
        *error = "has a resource directory of " + std::to_string(count) + " entries";
        return ResourceLookup::kDamaged;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        IMAGE_RESOURCE_DIRECTORY_ENTRY e{};
        if (!image.ReadRva(root + offset + sizeof(dir) + std::uint64_t{i} * sizeof(e), &e)) {
            *error = "has a resource directory outside the file";
            return ResourceLookup::kDamaged;
        }
        const DWORD name = e.Name;
        const DWORD target = e.OffsetToData;
        const bool named = (name & 0x80000000u) != 0;
        if (!any && (named || (name & 0xFFFFu) != id)) continue;
        *subdir = (target & 0x80000000u) != 0;
        *next = target & 0x7FFFFFFFu;
        return ResourceLookup::kFound;
    }
    return ResourceLookup::kAbsent;
}

}  // namespace

ResourceLookup FindResourceData(const PeImage& image, WORD type, WORD id, ByteView* data, std::string* error) {
    IMAGE_DATA_DIRECTORY dir{};
    if (!image.Directory(IMAGE_DIRECTORY_ENTRY_RESOURCE, &dir)) return ResourceLookup::kAbsent;
    const std::uint64_t root = dir.VirtualAddress;
    // Type, then name, then language: two directories, then the data entry.
    std::uint32_t at = 0;
    const struct {
        bool any;
        WORD id;
    } levels[] = {{false, type}, {false, id}, {true, 0}};
    for (std::size_t level = 0; level < 3; ++level) {
        bool subdir = false;
        std::uint32_t next = 0;
        const ResourceLookup r = Entry(image, root, at, levels[level].any, levels[level].id, &next, &subdir, error);
        if (r != ResourceLookup::kFound) return r;
        // Directories first, a data entry last: anything else is a loop or damage.
        if (subdir != (level < 2)) {
            *error = "has a resource directory whose levels do not fit";
            return ResourceLookup::kDamaged;
        }
        at = next;
    }
    IMAGE_RESOURCE_DATA_ENTRY entry{};
    if (!image.ReadRva(root + at, &entry) || !image.RvaView(entry.OffsetToData, entry.Size, data)) {
        *error = "has a resource outside the file";
        return ResourceLookup::kDamaged;
    }
    return ResourceLookup::kFound;
}

}  // namespace korvhost
