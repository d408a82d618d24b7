#include "pe_file.h"

#include <cstddef>
#include <cstring>

namespace korvhost {

namespace {

// A whole module file in memory; the modules korvhost looks at are a few MB.
constexpr std::size_t kMaxImage = 256u << 20;

bool ReadWhole(const std::wstring& path, std::vector<unsigned char>* bytes) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = ::GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
              static_cast<unsigned long long>(size.QuadPart) <= kMaxImage;
    if (ok) {
        bytes->assign(static_cast<std::size_t>(size.QuadPart), 0);
        DWORD got = 0;
        ok = bytes->empty() || (::ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr) &&
                                got == bytes->size());
    }
    ::CloseHandle(file);
    return ok;
}

template <typename T>
bool At(const std::vector<unsigned char>& bytes, std::size_t offset, T* out) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
    std::memcpy(out, bytes.data() + offset, sizeof(T));
    return true;
}

// Offset of the NT headers, 0 when the bytes are no PE image.
std::size_t NtOffset(const std::vector<unsigned char>& bytes) {
    IMAGE_DOS_HEADER dos{};
    if (!At(bytes, 0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0) return 0;
    DWORD signature = 0;
    const auto nt = static_cast<std::size_t>(dos.e_lfanew);
    if (!At(bytes, nt, &signature) || signature != IMAGE_NT_SIGNATURE) return 0;
    return nt;
}

}  // namespace

WORD PeMachine(const std::wstring& path, bool* is_dll) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    std::vector<unsigned char> head(4096, 0);
    DWORD got = 0;
    const BOOL ok = ::ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &got, nullptr);
    ::CloseHandle(file);
    if (!ok) return 0;
    head.resize(got);
    const std::size_t nt = NtOffset(head);
    IMAGE_FILE_HEADER fh{};
    if (nt == 0 || !At(head, nt + sizeof(DWORD), &fh)) return 0;
    if (is_dll != nullptr) *is_dll = (fh.Characteristics & IMAGE_FILE_DLL) != 0;
    return fh.Machine;
}

const char* MachineName(WORD machine) {
    switch (machine) {
        case IMAGE_FILE_MACHINE_I386: return "32-bit (x86)";
        case IMAGE_FILE_MACHINE_AMD64: return "64-bit (x64)";
        default: return "of an unknown machine type";
    }
}

WORD OwnMachine() {
#if defined(__x86_64__) || defined(_M_X64)
    return IMAGE_FILE_MACHINE_AMD64;
#else
    return IMAGE_FILE_MACHINE_I386;
#endif
}

bool PeExports(const std::wstring& path, std::vector<std::string>* names) {
    names->clear();
    std::vector<unsigned char> bytes;
    if (!ReadWhole(path, &bytes)) return false;
    const std::size_t nt = NtOffset(bytes);
    IMAGE_FILE_HEADER fh{};
    WORD magic = 0;
    if (nt == 0 || !At(bytes, nt + sizeof(DWORD), &fh) || !At(bytes, nt + sizeof(DWORD) + sizeof(fh), &magic))
        return false;
    const std::size_t opt = nt + sizeof(DWORD) + sizeof(fh);
    IMAGE_DATA_DIRECTORY dir{};
    if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        if (!At(bytes, opt + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory), &dir)) return false;
    } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        if (!At(bytes, opt + offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory), &dir)) return false;
    } else {
        return false;
    }
    if (dir.VirtualAddress == 0 || dir.Size == 0) return true;
    // Relative addresses become file offsets through the section table.
    const std::size_t sections = opt + fh.SizeOfOptionalHeader;
    auto to_offset = [&](DWORD rva, std::size_t* offset) {
        for (WORD i = 0; i < fh.NumberOfSections; ++i) {
            IMAGE_SECTION_HEADER sh{};
            if (!At(bytes, sections + i * sizeof(sh), &sh)) return false;
            const DWORD span = sh.Misc.VirtualSize > sh.SizeOfRawData ? sh.Misc.VirtualSize : sh.SizeOfRawData;
            if (rva >= sh.VirtualAddress && rva - sh.VirtualAddress < span) {
                *offset = static_cast<std::size_t>(sh.PointerToRawData) + (rva - sh.VirtualAddress);
                return *offset < bytes.size();
            }
        }
        return false;
    };
    std::size_t exp_at = 0;
    IMAGE_EXPORT_DIRECTORY exp{};
    if (!to_offset(dir.VirtualAddress, &exp_at) || !At(bytes, exp_at, &exp)) return false;
    std::size_t names_at = 0;
    if (exp.NumberOfNames != 0 && !to_offset(exp.AddressOfNames, &names_at)) return false;
    for (DWORD i = 0; i < exp.NumberOfNames; ++i) {
        DWORD name_rva = 0;
        std::size_t name_at = 0;
        if (!At(bytes, names_at + i * sizeof(DWORD), &name_rva) || !to_offset(name_rva, &name_at)) return false;
        std::size_t end = name_at;
        while (end < bytes.size() && bytes[end] != 0 && end - name_at < 512) ++end;
        names->emplace_back(reinterpret_cast<const char*>(bytes.data()) + name_at, end - name_at);
    }
    return true;
}

}  // namespace korvhost
