#include "crash/minidump.h"

#include <dbghelp.h>

#include <cstring>
#include <ctime>

#include "base/text.h"
#include "crash/system_identity.h"

namespace korvhost {

namespace {

class File {
public:
    explicit File(const std::wstring& path)
        : handle_(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~File() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

class Blob {
public:
    RVA Put(const void* data, std::size_t size) {
        const RVA at = static_cast<RVA>(bytes_.size());
        const auto* p = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
        return at;
    }
    template <class T>
    RVA Put(const T& value) {
        return Put(&value, sizeof(T));
    }
    RVA PutString(const std::wstring& text) {
        const ULONG32 length = static_cast<ULONG32>(text.size() * sizeof(wchar_t));
        const RVA at = Put(length);
        Put(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        return at;
    }
    template <class T>
    void Patch(RVA at, const T& value) {
        std::memcpy(bytes_.data() + at, &value, sizeof(T));
    }
    RVA size() const { return static_cast<RVA>(bytes_.size()); }
    const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

std::wstring CsdVersion(const OSVERSIONINFOEXW& v) {
    std::size_t n = 0;
    while (n < sizeof(v.szCSDVersion) / sizeof(v.szCSDVersion[0]) && v.szCSDVersion[n] != L'\0') ++n;
    return std::wstring(v.szCSDVersion, n);
}

MINIDUMP_SYSTEM_INFO SystemInfo(WORD machine, Blob* out) {
    MINIDUMP_SYSTEM_INFO system{};
    SYSTEM_INFO si{};
    ::GetNativeSystemInfo(&si);
    // The game's machine: a 32-bit game on 64-bit Windows is dumped with x86
    // contexts and modules, which a debugger reads only as x86.
    system.ProcessorArchitecture = ArchitectureOf(machine);
    system.ProcessorLevel = si.wProcessorLevel;
    system.ProcessorRevision = si.wProcessorRevision;
    system.NumberOfProcessors = static_cast<UCHAR>(si.dwNumberOfProcessors > 255 ? 255 : si.dwNumberOfProcessors);
    const OSVERSIONINFOEXW v = SystemVersion();
    system.ProductType = v.wProductType;
    system.MajorVersion = v.dwMajorVersion;
    system.MinorVersion = v.dwMinorVersion;
    system.BuildNumber = v.dwBuildNumber;
    system.PlatformId = v.dwPlatformId != 0 ? v.dwPlatformId : VER_PLATFORM_WIN32_NT;
    system.SuiteMask = v.wSuiteMask;
    system.CSDVersionRva = out->PutString(CsdVersion(v));
    return system;
}

}  // namespace

bool WriteSavedMiniDump(const SavedState& saved, const std::wstring& path, std::string* error) {
    constexpr ULONG32 kStreams = 5;
    Blob out;
    MINIDUMP_HEADER header{};
    header.Signature = 0x504D444Du;  // "MDMP"
    header.Version = MINIDUMP_VERSION;
    header.NumberOfStreams = kStreams;
    header.TimeDateStamp = static_cast<ULONG32>(std::time(nullptr));
    header.Flags = MiniDumpNormal;
    out.Put(header);
    const RVA directory = out.size();
    header.StreamDirectoryRva = directory;
    out.Patch(0, header);
    for (ULONG32 i = 0; i < kStreams; ++i) out.Put(MINIDUMP_DIRECTORY{});
    auto stream = [&](ULONG32 index, ULONG32 type, RVA at, ULONG32 size) {
        MINIDUMP_DIRECTORY d{};
        d.StreamType = type;
        d.Location.Rva = at;
        d.Location.DataSize = size;
        out.Patch(static_cast<RVA>(directory + index * sizeof(MINIDUMP_DIRECTORY)), d);
    };

    const RVA context = out.Put(*saved.context);
    const ULONG32 stack_size = static_cast<ULONG32>(saved.stack->size());
    const RVA stack = out.Put(saved.stack->data(), saved.stack->size());
    const bool has_code = saved.code != nullptr && !saved.code->bytes.empty();
    const RVA code = has_code ? out.Put(saved.code->bytes.data(), saved.code->bytes.size()) : 0;

    const MINIDUMP_SYSTEM_INFO system = SystemInfo(saved.machine, &out);
    stream(0, SystemInfoStream, out.Put(system), sizeof(system));

    const ULONG32 thread_count = 1;
    MINIDUMP_THREAD thread{};
    thread.ThreadId = saved.thread_id;
    thread.Stack.StartOfMemoryRange = saved.stack_base;
    thread.Stack.Memory.DataSize = stack_size;
    thread.Stack.Memory.Rva = stack;
    thread.ThreadContext.DataSize = sizeof(CONTEXT);
    thread.ThreadContext.Rva = context;
    const RVA threads = out.Put(thread_count);
    out.Put(thread);
    stream(1, ThreadListStream, threads, static_cast<ULONG32>(sizeof(ULONG32) + sizeof(thread)));

    // Per module: its name, its CodeView record, then the list itself.
    std::vector<RVA> names;
    std::vector<RVA> codeviews;
    for (const auto& m : *saved.modules) {
        names.push_back(out.PutString(m.path));
        codeviews.push_back(m.identity.codeview.empty()
                                ? 0
                                : out.Put(m.identity.codeview.data(), m.identity.codeview.size()));
    }
    const ULONG32 module_count = static_cast<ULONG32>(saved.modules->size());
    const RVA modules = out.Put(module_count);
    for (std::size_t i = 0; i < saved.modules->size(); ++i) {
        const SavedModule& saved_module = (*saved.modules)[i];
        MINIDUMP_MODULE m{};
        m.BaseOfImage = saved_module.base;
        m.SizeOfImage = saved_module.size;
        m.CheckSum = saved_module.identity.check_sum;
        m.TimeDateStamp = saved_module.identity.time_date_stamp;
        m.ModuleNameRva = names[i];
        VS_FIXEDFILEINFO version{};
        if (ReadFixedFileVersion(saved_module.path, &version)) m.VersionInfo = version;
        m.CvRecord.DataSize = static_cast<ULONG32>(saved_module.identity.codeview.size());
        m.CvRecord.Rva = codeviews[i];
        out.Put(m);
    }
    stream(2, ModuleListStream, modules,
           static_cast<ULONG32>(sizeof(ULONG32) + module_count * sizeof(MINIDUMP_MODULE)));

    MINIDUMP_EXCEPTION_STREAM ex{};
    ex.ThreadId = saved.thread_id;
    ex.ExceptionRecord.ExceptionCode = saved.record->ExceptionCode;
    ex.ExceptionRecord.ExceptionFlags = saved.record->ExceptionFlags;
    ex.ExceptionRecord.ExceptionAddress = reinterpret_cast<std::uintptr_t>(saved.record->ExceptionAddress);
    const DWORD params = saved.record->NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS
                             ? saved.record->NumberParameters
                             : EXCEPTION_MAXIMUM_PARAMETERS;
    ex.ExceptionRecord.NumberParameters = params;
    for (DWORD i = 0; i < params; ++i) ex.ExceptionRecord.ExceptionInformation[i] = saved.record->ExceptionInformation[i];
    ex.ThreadContext.DataSize = sizeof(CONTEXT);
    ex.ThreadContext.Rva = context;
    stream(3, ExceptionStream, out.Put(ex), sizeof(ex));

    // The memory a debugger reads: the stack, and the code it disassembles
    // at the faulting instruction.
    const ULONG32 ranges = has_code ? 2 : 1;
    const RVA memory = out.Put(ranges);
    out.Put(thread.Stack);
    if (has_code) {
        MINIDUMP_MEMORY_DESCRIPTOR d{};
        d.StartOfMemoryRange = saved.code->base;
        d.Memory.DataSize = static_cast<ULONG32>(saved.code->bytes.size());
        d.Memory.Rva = code;
        out.Put(d);
    }
    stream(4, MemoryListStream, memory,
           static_cast<ULONG32>(sizeof(ULONG32) + ranges * sizeof(MINIDUMP_MEMORY_DESCRIPTOR)));

    bool ok = false;
    {
        File file(path);
        if (file.get() == INVALID_HANDLE_VALUE) {
            *error = "cannot create " + Narrow(path) + ": " + ErrorText(::GetLastError());
            return false;
        }
        DWORD written = 0;
        ok = ::WriteFile(file.get(), out.bytes().data(), out.size(), &written, nullptr) && written == out.size();
        if (!ok) *error = "cannot write " + Narrow(path) + ": " + ErrorText(::GetLastError());
    }
    if (!ok) ::DeleteFileW(path.c_str());
    return ok;
}

}  // namespace korvhost
