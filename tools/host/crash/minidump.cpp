#include "crash/minidump.h"

#include <dbghelp.h>

#include <cstring>
#include <ctime>

#include "base/text.h"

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

}  // namespace

namespace {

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

}  // namespace

bool WriteSavedMiniDump(const SavedState& saved, const std::wstring& path, std::string* error) {
    constexpr ULONG32 kStreams = 4;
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
    const RVA stack = out.Put(saved.stack->data(), saved.stack->size());

    MINIDUMP_SYSTEM_INFO system{};
    SYSTEM_INFO si{};
    ::GetNativeSystemInfo(&si);
    system.ProcessorArchitecture = si.wProcessorArchitecture;
    system.ProcessorLevel = si.wProcessorLevel;
    system.ProcessorRevision = si.wProcessorRevision;
    system.NumberOfProcessors = static_cast<UCHAR>(si.dwNumberOfProcessors > 255 ? 255 : si.dwNumberOfProcessors);
    system.PlatformId = VER_PLATFORM_WIN32_NT;
    system.CSDVersionRva = out.PutString(L"");
    const RVA system_at = out.Put(system);
    stream(0, SystemInfoStream, system_at, sizeof(system));

    const ULONG32 thread_count = 1;
    MINIDUMP_THREAD thread{};
    thread.ThreadId = saved.thread_id;
    thread.Stack.StartOfMemoryRange = saved.stack_base;
    thread.Stack.Memory.DataSize = static_cast<ULONG32>(saved.stack->size());
    thread.Stack.Memory.Rva = stack;
    thread.ThreadContext.DataSize = sizeof(CONTEXT);
    thread.ThreadContext.Rva = context;
    const RVA threads = out.Put(thread_count);
    out.Put(thread);
    stream(1, ThreadListStream, threads, static_cast<ULONG32>(sizeof(ULONG32) + sizeof(thread)));

    std::vector<RVA> names;
    for (const auto& m : *saved.modules) names.push_back(out.PutString(m.path));
    const ULONG32 module_count = static_cast<ULONG32>(saved.modules->size());
    const RVA modules = out.Put(module_count);
    for (std::size_t i = 0; i < saved.modules->size(); ++i) {
        MINIDUMP_MODULE m{};
        m.BaseOfImage = (*saved.modules)[i].base;
        m.SizeOfImage = (*saved.modules)[i].size;
        m.ModuleNameRva = names[i];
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
