#include "harness/minidump_reader.h"

#include <dbghelp.h>

#include <cstddef>
#include <cstring>

#include "harness/files.h"

namespace korvtest {

namespace {

template <class T>
bool At(const std::string& bytes, std::uint64_t offset, T* out) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
    std::memcpy(out, bytes.data() + offset, sizeof(T));
    return true;
}

bool Span(const std::string& bytes, std::uint64_t offset, std::uint64_t size, std::string* out) {
    if (offset > bytes.size() || bytes.size() - offset < size) return false;
    out->assign(bytes, static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
    return true;
}

bool Name(const std::string& bytes, RVA at, std::wstring* out) {
    ULONG32 length = 0;
    std::string raw;
    if (!At(bytes, at, &length) || length % 2 != 0 || !Span(bytes, at + sizeof(length), length, &raw)) return false;
    out->assign(length / 2, L'\0');
    std::memcpy(&(*out)[0], raw.data(), raw.size());
    return true;
}

bool SameName(const std::wstring& path, const std::wstring& file_name) {
    const auto slash = path.find_last_of(L"\\/");
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    return ::CompareStringOrdinal(name.c_str(), -1, file_name.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::string ReadStreams(const std::string& bytes, Minidump* d) {
    MINIDUMP_HEADER header{};
    if (!At(bytes, 0, &header)) return "no minidump header (" + std::to_string(bytes.size()) + " bytes)";
    if (bytes.compare(0, 4, "MDMP") != 0) return "no MDMP signature";
    for (ULONG i = 0; i < header.NumberOfStreams; ++i) {
        MINIDUMP_DIRECTORY dir{};
        if (!At(bytes, header.StreamDirectoryRva + std::uint64_t{i} * sizeof(dir), &dir))
            return "stream directory runs past the end";
        const RVA at = dir.Location.Rva;
        if (dir.StreamType == SystemInfoStream) {
            MINIDUMP_SYSTEM_INFO s{};
            if (!At(bytes, at, &s)) return "system information runs past the end";
            d->has_system = true;
            d->architecture = s.ProcessorArchitecture;
            d->major = s.MajorVersion;
            d->minor = s.MinorVersion;
            d->build = s.BuildNumber;
            d->platform = s.PlatformId;
        } else if (dir.StreamType == ExceptionStream) {
            MINIDUMP_EXCEPTION_STREAM ex{};
            if (!At(bytes, at, &ex)) return "exception stream runs past the end";
            d->has_exception = true;
            d->exception_code = ex.ExceptionRecord.ExceptionCode;
            d->exception_thread = ex.ThreadId;
            d->exception_address = ex.ExceptionRecord.ExceptionAddress;
        } else if (dir.StreamType == ModuleListStream) {
            ULONG32 count = 0;
            if (!At(bytes, at, &count)) return "module list runs past the end";
            for (ULONG32 m = 0; m < count; ++m) {
                MINIDUMP_MODULE raw{};
                DumpModule module;
                if (!At(bytes, at + sizeof(ULONG32) + std::uint64_t{m} * sizeof(raw), &raw) ||
                    !Name(bytes, raw.ModuleNameRva, &module.path) ||
                    !Span(bytes, raw.CvRecord.Rva, raw.CvRecord.DataSize, &module.codeview))
                    return "module " + std::to_string(m) + " runs past the end";
                module.base = raw.BaseOfImage;
                module.size = raw.SizeOfImage;
                module.time_date_stamp = raw.TimeDateStamp;
                module.check_sum = raw.CheckSum;
                module.version = raw.VersionInfo;
                d->modules.push_back(module);
            }
        } else if (dir.StreamType == ThreadListStream) {
            ULONG32 count = 0;
            if (!At(bytes, at, &count)) return "thread list runs past the end";
            for (ULONG32 t = 0; t < count; ++t) {
                MINIDUMP_THREAD raw{};
                DumpThread thread;
                if (!At(bytes, at + sizeof(ULONG32) + std::uint64_t{t} * sizeof(raw), &raw) ||
                    !Span(bytes, raw.Stack.Memory.Rva, raw.Stack.Memory.DataSize, &thread.stack.bytes))
                    return "thread " + std::to_string(t) + " runs past the end";
                thread.id = raw.ThreadId;
                thread.stack.base = raw.Stack.StartOfMemoryRange;
                thread.has_context = raw.ThreadContext.DataSize >= sizeof(CONTEXT) &&
                                     At(bytes, raw.ThreadContext.Rva, &thread.context);
                d->threads.push_back(thread);
            }
        } else if (dir.StreamType == MemoryListStream) {
            ULONG32 count = 0;
            if (!At(bytes, at, &count)) return "memory list runs past the end";
            for (ULONG32 r = 0; r < count; ++r) {
                MINIDUMP_MEMORY_DESCRIPTOR raw{};
                DumpRange range;
                if (!At(bytes, at + sizeof(ULONG32) + std::uint64_t{r} * sizeof(raw), &raw) ||
                    !Span(bytes, raw.Memory.Rva, raw.Memory.DataSize, &range.bytes))
                    return "memory range " + std::to_string(r) + " runs past the end";
                range.base = raw.StartOfMemoryRange;
                d->memory.push_back(range);
            }
        }
    }
    return {};
}

std::string From(const DumpRange& r, std::uint64_t address, std::size_t size) {
    if (address < r.base || address - r.base > r.bytes.size() || r.bytes.size() - (address - r.base) < size) return {};
    return r.bytes.substr(static_cast<std::size_t>(address - r.base), size);
}

}  // namespace

const DumpModule* Minidump::Module(const std::wstring& file_name) const {
    for (const auto& m : modules)
        if (SameName(m.path, file_name)) return &m;
    return nullptr;
}

const DumpThread* Minidump::Thread(std::uint32_t id) const {
    for (const auto& t : threads)
        if (t.id == id) return &t;
    return nullptr;
}

std::string Minidump::Bytes(std::uint64_t address, std::size_t size) const {
    for (const auto& r : memory) {
        std::string got = From(r, address, size);
        if (!got.empty()) return got;
    }
    for (const auto& t : threads) {
        std::string got = From(t.stack, address, size);
        if (!got.empty()) return got;
    }
    return {};
}

Minidump ReadMinidump(const std::wstring& path) {
    Minidump d;
    d.problem = ReadStreams(ReadTextFile(path), &d);
    return d;
}

std::string FileIdentity::at_rva(std::uint32_t rva, std::size_t size) const {
    for (const auto& s : sections) {
        if (rva < s.rva || rva - s.rva >= s.raw_size || s.raw_size - (rva - s.rva) < size) continue;
        std::string out;
        return Span(file, std::uint64_t{s.raw} + (rva - s.rva), size, &out) ? out : std::string();
    }
    return {};
}

FileIdentity ReadFileIdentity(const std::wstring& path) {
    FileIdentity id;
    id.file = ReadTextFile(path);
    IMAGE_DOS_HEADER dos{};
    IMAGE_FILE_HEADER file{};
    WORD magic = 0;
    if (!At(id.file, 0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return id;
    const std::uint64_t fh = static_cast<std::uint64_t>(dos.e_lfanew) + 4;
    const std::uint64_t opt = fh + sizeof(file);
    if (!At(id.file, fh, &file) || !At(id.file, opt, &magic)) return id;
    std::uint64_t debug_dir = 0;
    if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        IMAGE_OPTIONAL_HEADER32 o{};
        if (!At(id.file, opt, &o)) return id;
        id.check_sum = o.CheckSum;
        id.image_base = o.ImageBase;
        debug_dir = opt + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) + IMAGE_DIRECTORY_ENTRY_DEBUG * 8;
    } else {
        IMAGE_OPTIONAL_HEADER64 o{};
        if (!At(id.file, opt, &o)) return id;
        id.check_sum = o.CheckSum;
        id.image_base = o.ImageBase;
        debug_dir = opt + offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) + IMAGE_DIRECTORY_ENTRY_DEBUG * 8;
    }
    id.time_date_stamp = file.TimeDateStamp;
    for (WORD i = 0; i < file.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER s{};
        if (!At(id.file, opt + file.SizeOfOptionalHeader + std::uint64_t{i} * sizeof(s), &s)) return id;
        id.sections.push_back({s.VirtualAddress, s.Misc.VirtualSize, s.PointerToRawData, s.SizeOfRawData});
    }
    id.read = true;
    IMAGE_DATA_DIRECTORY debug{};
    if (!At(id.file, debug_dir, &debug)) return id;
    for (std::uint32_t i = 0; i + 1 <= debug.Size / sizeof(IMAGE_DEBUG_DIRECTORY); ++i) {
        IMAGE_DEBUG_DIRECTORY entry{};
        const std::string raw = id.at_rva(debug.VirtualAddress + i * sizeof(entry), sizeof(entry));
        if (raw.size() != sizeof(entry)) break;
        std::memcpy(&entry, raw.data(), sizeof(entry));
        if (entry.Type == IMAGE_DEBUG_TYPE_CODEVIEW) {
            Span(id.file, entry.PointerToRawData, entry.SizeOfData, &id.codeview);
            break;
        }
    }
    return id;
}

}  // namespace korvtest
