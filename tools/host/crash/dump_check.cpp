#include "crash/dump_check.h"

#include <dbghelp.h>

#include <cstring>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "crash/system_identity.h"

namespace korvhost {

namespace {

constexpr DWORD kMaxDumpRead = 64u * 1024 * 1024;

template <class T>
bool At(const std::vector<unsigned char>& bytes, std::uint64_t offset, T* out) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
    std::memcpy(out, bytes.data() + offset, sizeof(T));
    return true;
}

bool ReadWhole(const std::wstring& path, std::vector<unsigned char>* bytes) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = ::GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart <= kMaxDumpRead;
    if (ok) {
        bytes->resize(static_cast<std::size_t>(size.QuadPart));
        DWORD got = 0;
        ok = ::ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr) && got == bytes->size();
    }
    ::CloseHandle(file);
    return ok;
}

}  // namespace

std::string WhatTheDumpLacks(const std::wstring& path, const SavedState& saved) {
    std::vector<unsigned char> bytes;
    MINIDUMP_HEADER header{};
    if (!ReadWhole(path, &bytes) || !At(bytes, 0, &header) || header.Signature != 0x504D444Du)
        return "its file cannot be read back as a minidump";
    bool system = false;
    std::vector<MINIDUMP_MODULE> modules;
    for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
        MINIDUMP_DIRECTORY dir{};
        if (!At(bytes, header.StreamDirectoryRva + std::uint64_t{i} * sizeof(dir), &dir))
            return "its stream directory runs past its end";
        if (dir.StreamType == SystemInfoStream) {
            MINIDUMP_SYSTEM_INFO s{};
            if (!At(bytes, dir.Location.Rva, &s)) return "its system information runs past its end";
            if (s.ProcessorArchitecture != ArchitectureOf(saved.machine)) return "it names another machine than the game's";
            if (s.MajorVersion == 0) return "it gives no system version";
            system = true;
        } else if (dir.StreamType == ModuleListStream) {
            ULONG32 count = 0;
            if (!At(bytes, dir.Location.Rva, &count)) return "its module list runs past its end";
            for (ULONG32 m = 0; m < count; ++m) {
                MINIDUMP_MODULE module{};
                if (!At(bytes, dir.Location.Rva + sizeof(count) + std::uint64_t{m} * sizeof(module), &module))
                    return "its module list runs past its end";
                modules.push_back(module);
            }
        }
    }
    if (!system) return "it has no system information";
    for (const auto& saved_module : *saved.modules) {
        if (saved_module.identity.codeview.empty()) continue;
        bool carried = false;
        for (const auto& m : modules)
            carried = carried || (m.BaseOfImage == saved_module.base && m.CvRecord.DataSize > 0);
        if (!carried) return "it has no CodeView record for " + Narrow(FileName(saved_module.path));
    }
    return {};
}

}  // namespace korvhost
