#include "pe/pe_image.h"

#include <cstddef>
#include <utility>

#include "base/text.h"

namespace korvhost {

namespace {

// More sections than any linker writes: a count past it is damage, and a
// bound keeps a flipped count from costing a long loop.
constexpr WORD kMaxSections = 1024;

class FileHandle {
public:
    explicit FileHandle(HANDLE h) : h_(h) {}
    ~FileHandle() {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

}  // namespace

bool ReadFileBytes(const std::wstring& path, std::vector<unsigned char>* bytes, std::string* error) {
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        *error = "cannot be read: " + ErrorText(::GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) {
        *error = "cannot be read: " + ErrorText(::GetLastError());
        return false;
    }
    if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > kMaxPeFile) {
        *error = "is larger than any module (" + std::to_string(size.QuadPart) + " bytes)";
        return false;
    }
    bytes->assign(static_cast<std::size_t>(size.QuadPart), 0);
    std::size_t done = 0;
    while (done < bytes->size()) {
        const std::size_t left = bytes->size() - done;
        const DWORD want = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!::ReadFile(file.get(), bytes->data() + done, want, &got, nullptr)) {
            *error = "cannot be read: " + ErrorText(::GetLastError());
            return false;
        }
        if (got == 0) break;  // shorter than its size said: it changed while read
        done += got;
    }
    bytes->resize(done);
    return true;
}

bool PeImage::Load(const std::wstring& path, std::string* error) {
    std::vector<unsigned char> bytes;
    return ReadFileBytes(path, &bytes, error) && Parse(std::move(bytes), error);
}

bool PeImage::Parse(std::vector<unsigned char> bytes, std::string* error) {
    bytes_ = std::move(bytes);
    sections_.clear();
    directories_.clear();
    machine_ = 0;
    is_dll_ = pe32plus_ = false;
    image_base_ = 0;
    size_of_headers_ = 0;
    const ByteView file = this->bytes();

    IMAGE_DOS_HEADER dos{};
    if (!file.Read(0, &dos)) {
        *error = "is no Windows module (shorter than an MZ header)";
        return false;
    }
    if (dos.e_magic != IMAGE_DOS_SIGNATURE) {
        *error = "is no Windows module (no MZ header)";
        return false;
    }
    const std::uint64_t nt = static_cast<DWORD>(dos.e_lfanew);
    DWORD signature = 0;
    if (!file.Read(nt, &signature) || signature != IMAGE_NT_SIGNATURE) {
        *error = "is no Windows module (no PE header where its MZ header points)";
        return false;
    }
    IMAGE_FILE_HEADER fh{};
    const std::uint64_t fh_at = nt + sizeof(DWORD);
    if (!file.Read(fh_at, &fh)) {
        *error = "is cut short inside its PE header";
        return false;
    }
    machine_ = fh.Machine;
    is_dll_ = (fh.Characteristics & IMAGE_FILE_DLL) != 0;

    const std::uint64_t opt = fh_at + sizeof(fh);
    WORD magic = 0;
    if (!file.Read(opt, &magic)) {
        *error = "is cut short before its optional header";
        return false;
    }
    std::uint64_t dirs_at = 0;
    DWORD dir_count = 0;
    if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        IMAGE_OPTIONAL_HEADER32 oh{};
        if (fh.SizeOfOptionalHeader < offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) || !file.Read(opt, &oh)) {
            *error = "has a 32-bit optional header that is cut short";
            return false;
        }
        pe32plus_ = false;
        image_base_ = oh.ImageBase;
        size_of_headers_ = oh.SizeOfHeaders;
        dir_count = oh.NumberOfRvaAndSizes;
        dirs_at = opt + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
    } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        IMAGE_OPTIONAL_HEADER64 oh{};
        if (fh.SizeOfOptionalHeader < offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) || !file.Read(opt, &oh)) {
            *error = "has a 64-bit optional header that is cut short";
            return false;
        }
        pe32plus_ = true;
        image_base_ = oh.ImageBase;
        size_of_headers_ = oh.SizeOfHeaders;
        dir_count = oh.NumberOfRvaAndSizes;
        dirs_at = opt + offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);
    } else {
        *error = "has an optional header of unknown kind (magic " + Hex(magic) + ")";
        return false;
    }
    // Directories past the 16 defined ones, or past the optional header's
    // stated size, are not there.
    const std::uint64_t dirs_room = (opt + fh.SizeOfOptionalHeader - dirs_at) / sizeof(IMAGE_DATA_DIRECTORY);
    if (dir_count > IMAGE_NUMBEROF_DIRECTORY_ENTRIES) dir_count = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    if (dir_count > dirs_room) dir_count = static_cast<DWORD>(dirs_room);
    for (DWORD i = 0; i < dir_count; ++i) {
        IMAGE_DATA_DIRECTORY d{};
        if (!file.Read(dirs_at + i * sizeof(d), &d)) {
            *error = "is cut short inside its data directories";
            return false;
        }
        directories_.push_back(d);
    }

    if (fh.NumberOfSections > kMaxSections) {
        *error = "claims " + std::to_string(fh.NumberOfSections) + " sections";
        return false;
    }
    const std::uint64_t sections_at = opt + fh.SizeOfOptionalHeader;
    for (WORD i = 0; i < fh.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER sh{};
        if (!file.Read(sections_at + std::uint64_t{i} * sizeof(sh), &sh)) {
            *error = "is cut short inside its section table";
            return false;
        }
        Section s;
        s.rva = sh.VirtualAddress;
        s.virtual_size = sh.Misc.VirtualSize;
        s.raw_offset = sh.PointerToRawData;
        s.raw_size = sh.SizeOfRawData;
        sections_.push_back(s);
    }
    return true;
}

bool PeImage::Directory(unsigned index, IMAGE_DATA_DIRECTORY* dir) const {
    if (index >= directories_.size()) return false;
    *dir = directories_[index];
    return dir->VirtualAddress != 0;
}

bool PeImage::Locate(std::uint64_t rva, std::uint64_t* offset, std::uint64_t* room) const {
    const std::uint64_t file_size = bytes_.size();
    std::uint64_t at = 0;
    std::uint64_t span = 0;
    if (rva < size_of_headers_) {
        at = rva;
        span = size_of_headers_ - rva;
    } else {
        bool found = false;
        for (const Section& s : sections_) {
            // What the section holds from the file: its raw data, no more
            // than its size in memory (the rest of memory is zeros).
            const std::uint64_t mapped =
                s.virtual_size != 0 && s.virtual_size < s.raw_size ? s.virtual_size : s.raw_size;
            if (rva < s.rva || rva - s.rva >= mapped) continue;
            at = std::uint64_t{s.raw_offset} + (rva - s.rva);
            span = mapped - (rva - s.rva);
            found = true;
            break;
        }
        if (!found) return false;
    }
    if (at >= file_size) return false;
    *offset = at;
    *room = span < file_size - at ? span : file_size - at;
    return true;
}

bool PeImage::RvaView(std::uint64_t rva, std::uint64_t length, ByteView* out) const {
    std::uint64_t at = 0;
    std::uint64_t room = 0;
    return Locate(rva, &at, &room) && length <= room && bytes().Sub(at, length, out);
}

bool PeImage::RvaString(std::uint64_t rva, std::size_t max, std::string* out) const {
    std::uint64_t at = 0;
    std::uint64_t room = 0;
    ByteView data;
    return Locate(rva, &at, &room) && bytes().Sub(at, room, &data) && data.CString(0, max, out);
}

}  // namespace korvhost
