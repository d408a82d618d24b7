// A minidump read back stream by stream, every offset checked against the
// file, as a debugger on another machine reads it; and what a module file's
// own headers say, to hold the dump's module entries against.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvtest {

struct DumpModule {
    std::wstring path;
    std::uint64_t base = 0;
    std::uint32_t size = 0;
    std::uint32_t time_date_stamp = 0;
    std::uint32_t check_sum = 0;
    VS_FIXEDFILEINFO version{};
    std::string codeview;  // the CvRecord's bytes
};

struct DumpRange {
    std::uint64_t base = 0;
    std::string bytes;
};

struct DumpThread {
    std::uint32_t id = 0;
    DumpRange stack;
    bool has_context = false;
    CONTEXT context{};  // the machine of the test, which is the game's
};

struct Minidump {
    std::string problem;  // empty when every stream could be read
    bool has_system = false;
    std::uint16_t architecture = 0xFFFF;
    std::uint32_t major = 0, minor = 0, build = 0, platform = 0;
    bool has_exception = false;
    std::uint32_t exception_code = 0;
    std::uint32_t exception_thread = 0;
    std::uint64_t exception_address = 0;
    std::vector<DumpModule> modules;
    std::vector<DumpThread> threads;
    std::vector<DumpRange> memory;  // the memory list

    const DumpModule* Module(const std::wstring& file_name) const;  // by file name, any case
    const DumpThread* Thread(std::uint32_t id) const;
    // `size` bytes at `address` from the memory list or a thread's stack;
    // empty when the dump does not hold all of them.
    std::string Bytes(std::uint64_t address, std::size_t size) const;
};

Minidump ReadMinidump(const std::wstring& path);

// A module file's identity from its own headers.
struct FileIdentity {
    bool read = false;
    std::uint32_t time_date_stamp = 0;
    std::uint32_t check_sum = 0;
    std::uint64_t image_base = 0;  // where the image wants to be mapped
    std::string codeview;  // the CodeView debug record, empty when none
    // `size` bytes of the image at `rva`, from the section that holds them.
    std::string at_rva(std::uint32_t rva, std::size_t size) const;
    std::string file;
    struct Section {
        std::uint32_t rva, size, raw, raw_size;
    };
    std::vector<Section> sections;
};

FileIdentity ReadFileIdentity(const std::wstring& path);

}  // namespace korvtest
