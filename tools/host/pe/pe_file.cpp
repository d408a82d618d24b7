#include "pe/pe_file.h"

#include <cstddef>
#include <cstring>

#include "pe/pe_imports.h"

namespace korvhost {

namespace {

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
    PeImage image;
    PeExportTable table;
    std::string error;
    if (!image.Load(path, &error) || !ReadExports(image, &table, &error)) return false;
    *names = table.Names();
    return true;
}

}  // namespace korvhost
