#include "crash/module_identity.h"

#include <cstring>
#include <utility>

namespace korvhost {

namespace {

constexpr DWORD kMaxDebugEntries = 16;
constexpr DWORD kMaxCodeView = 4096;  // a signature and a symbol file path

bool ReadAll(HANDLE process, std::uint64_t address, void* buffer, std::size_t size) {
    SIZE_T got = 0;
    return ::ReadProcessMemory(process, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), buffer,
                               size, &got) &&
           got == size;
}

// `size` bytes at `rva` lie inside an image of `image_size` bytes.
bool Inside(std::uint64_t rva, std::uint64_t size, std::uint64_t image_size) {
    return rva <= image_size && size <= image_size - rva;
}

bool IsCodeView(const std::vector<unsigned char>& record) {
    // RSDS: signature, GUID, age, name; NB10: signature, offset, time, age, name.
    if (record.size() >= 24 && std::memcmp(record.data(), "RSDS", 4) == 0) return true;
    return record.size() >= 16 && std::memcmp(record.data(), "NB10", 4) == 0;
}

}  // namespace

ModuleIdentity ReadModuleIdentity(HANDLE process, std::uint64_t base, std::uint64_t size) {
    ModuleIdentity id;
    IMAGE_DOS_HEADER dos{};
    if (!Inside(0, sizeof(dos), size) || !ReadAll(process, base, &dos, sizeof(dos)) ||
        dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0)
        return id;
    const std::uint64_t nt = static_cast<std::uint64_t>(dos.e_lfanew);
    DWORD signature = 0;
    IMAGE_FILE_HEADER file{};
    WORD magic = 0;
    const std::uint64_t optional = nt + sizeof(signature) + sizeof(file);
    if (!Inside(nt, sizeof(signature) + sizeof(file) + sizeof(magic), size) ||
        !ReadAll(process, base + nt, &signature, sizeof(signature)) || signature != IMAGE_NT_SIGNATURE ||
        !ReadAll(process, base + nt + sizeof(signature), &file, sizeof(file)) ||
        !ReadAll(process, base + optional, &magic, sizeof(magic)))
        return id;
    // Offsets inside the optional header: the checksum is at the same place
    // in both forms, the data directories are not.
    constexpr std::uint64_t kCheckSum = 64;
    std::uint64_t count_at = 0;
    if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        count_at = 92;
    } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        count_at = 108;
    } else {
        return id;
    }
    if (file.SizeOfOptionalHeader < kCheckSum + sizeof(DWORD) || !Inside(optional + kCheckSum, sizeof(DWORD), size) ||
        !ReadAll(process, base + optional + kCheckSum, &id.check_sum, sizeof(DWORD)))
        return id;
    id.time_date_stamp = file.TimeDateStamp;
    id.headers = true;

    DWORD directories = 0;
    IMAGE_DATA_DIRECTORY debug{};
    const std::uint64_t debug_at = count_at + sizeof(DWORD) + IMAGE_DIRECTORY_ENTRY_DEBUG * sizeof(debug);
    if (file.SizeOfOptionalHeader < debug_at + sizeof(debug) ||
        !ReadAll(process, base + optional + count_at, &directories, sizeof(directories)) ||
        directories <= IMAGE_DIRECTORY_ENTRY_DEBUG || !ReadAll(process, base + optional + debug_at, &debug, sizeof(debug)))
        return id;
    DWORD entries = debug.Size / sizeof(IMAGE_DEBUG_DIRECTORY);
    if (entries > kMaxDebugEntries) entries = kMaxDebugEntries;
    for (DWORD i = 0; i < entries; ++i) {
        IMAGE_DEBUG_DIRECTORY entry{};
        const std::uint64_t at = static_cast<std::uint64_t>(debug.VirtualAddress) + i * sizeof(entry);
        if (!Inside(at, sizeof(entry), size) || !ReadAll(process, base + at, &entry, sizeof(entry))) break;
        // Only a record mapped with the image can be read from the game.
        if (entry.Type != IMAGE_DEBUG_TYPE_CODEVIEW || entry.AddressOfRawData == 0 || entry.SizeOfData > kMaxCodeView ||
            !Inside(entry.AddressOfRawData, entry.SizeOfData, size))
            continue;
        std::vector<unsigned char> record(entry.SizeOfData);
        if (!ReadAll(process, base + entry.AddressOfRawData, record.data(), record.size()) || !IsCodeView(record))
            continue;
        id.codeview = std::move(record);
        break;
    }
    return id;
}

bool ReadFixedFileVersion(const std::wstring& path, VS_FIXEDFILEINFO* out) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return false;
    std::vector<unsigned char> data(size);
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return false;
    void* fixed = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(data.data(), L"\\", &fixed, &length) || fixed == nullptr || length < sizeof(VS_FIXEDFILEINFO))
        return false;
    std::memcpy(out, fixed, sizeof(VS_FIXEDFILEINFO));
    return out->dwSignature == 0xFEEF04BDu;
}

}  // namespace korvhost
