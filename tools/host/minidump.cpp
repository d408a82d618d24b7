#include "minidump.h"

#include <dbghelp.h>

#include "host_util.h"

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

bool WriteMiniDump(HANDLE process, DWORD pid, DWORD thread_id, const EXCEPTION_RECORD& record, const CONTEXT& context,
                   const std::wstring& path, std::string* error) {
    // Copies in korvhost's memory: ClientPointers = FALSE reads them here.
    EXCEPTION_RECORD rec = record;
    CONTEXT ctx = context;
    EXCEPTION_POINTERS pointers{&rec, &ctx};
    MINIDUMP_EXCEPTION_INFORMATION info{};
    info.ThreadId = thread_id;
    info.ExceptionPointers = &pointers;
    info.ClientPointers = FALSE;
    bool ok = false;
    {
        File file(path);
        if (file.get() == INVALID_HANDLE_VALUE) {
            *error = "cannot create " + Narrow(path) + ": " + ErrorText(::GetLastError());
            return false;
        }
        // Stacks, thread and module lists and the exception; data segments
        // and the heap would make the file large for little gain.
        const auto type = static_cast<MINIDUMP_TYPE>(MiniDumpNormal | MiniDumpWithThreadInfo | MiniDumpWithUnloadedModules);
        ok = ::MiniDumpWriteDump(process, pid, file.get(), type, &info, nullptr, nullptr) != FALSE;
        if (!ok) {
            // HRESULT_FROM_WIN32 wraps the error for some failures.
            DWORD code = ::GetLastError();
            if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
            *error = "MiniDumpWriteDump failed: " + ErrorText(code);
        }
    }
    if (!ok) ::DeleteFileW(path.c_str());
    return ok;
}

}  // namespace korvhost
