#include "crash/platform_dump.h"

#include <dbghelp.h>

#include <memory>

#include "base/text.h"

namespace korvhost {

namespace {

// Shared by the caller and the writer thread; whichever is last frees it.
struct Job {
    PlatformDumpRequest request;
    HANDLE process = nullptr;  // the writer's own handle
    std::wstring temp;
    EXCEPTION_POINTERS pointers{};
    BOOL ok = FALSE;
    DWORD error = 0;
    // 0: running, 1: done in time, 2: given up on by the caller.
    volatile LONG state = 0;
    volatile LONG owners = 2;
};

void Release(Job* job) {
    if (::InterlockedDecrement(&job->owners) != 0) return;
    if (job->process != nullptr) ::CloseHandle(job->process);
    delete job;
}

BOOL CALLBACK AddCode(PVOID param, const PMINIDUMP_CALLBACK_INPUT input, PMINIDUMP_CALLBACK_OUTPUT output) noexcept {
    try {
        auto* job = static_cast<Job*>(param);
        if (input == nullptr || output == nullptr) return TRUE;
        if (input->CallbackType != MemoryCallback) return TRUE;
        // Asked until it answers FALSE: one range, once.
        if (job->request.code_size == 0) return FALSE;
        output->MemoryBase = job->request.code_base;
        output->MemorySize = job->request.code_size;
        job->request.code_size = 0;
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

DWORD WINAPI Write(void* param) noexcept {
    auto* job = static_cast<Job*>(param);
    try {
        // Deletable while open: a caller that gives up removes it at once.
        HANDLE file = ::CreateFileW(job->temp.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            job->error = ::GetLastError();
        } else {
            MINIDUMP_EXCEPTION_INFORMATION exception{};
            exception.ThreadId = job->request.thread_id;
            exception.ExceptionPointers = &job->pointers;
            exception.ClientPointers = FALSE;  // the record and context are korvhost's copies
            MINIDUMP_CALLBACK_INFORMATION callback{};
            callback.CallbackRoutine = AddCode;
            callback.CallbackParam = job;
            job->ok = ::MiniDumpWriteDump(job->process, job->request.pid, file, MiniDumpNormal, &exception, nullptr,
                                          &callback);
            if (!job->ok) job->error = ::GetLastError();
            ::CloseHandle(file);
        }
        // Too late: the caller has written its own dump and gone on.
        if (::InterlockedCompareExchange(&job->state, 1, 0) != 0) ::DeleteFileW(job->temp.c_str());
    } catch (...) {
        ::DeleteFileW(job->temp.c_str());
    }
    Release(job);
    return 0;
}

}  // namespace

PlatformDump WritePlatformDump(const PlatformDumpRequest& request, const std::wstring& path, DWORD wait_ms,
                               std::string* detail) {
    auto job = std::make_unique<Job>();
    job->request = request;
    job->temp = path + L".part";
    job->pointers.ExceptionRecord = &job->request.record;
    job->pointers.ContextRecord = &job->request.context;
    if (!::DuplicateHandle(::GetCurrentProcess(), request.process, ::GetCurrentProcess(), &job->process, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        *detail = "cannot share the game's handle with the writer: " + ErrorText(::GetLastError());
        return PlatformDump::kFailed;
    }
    HANDLE thread = ::CreateThread(nullptr, 0, Write, job.get(), 0, nullptr);
    if (thread == nullptr) {
        *detail = "cannot start the writer's thread: " + ErrorText(::GetLastError());
        ::CloseHandle(job->process);
        return PlatformDump::kFailed;
    }
    Job* shared = job.release();
    ::WaitForSingleObject(thread, wait_ms);
    ::CloseHandle(thread);
    if (::InterlockedCompareExchange(&shared->state, 2, 0) == 0) {
        // Gone once the hung writer lets go of it (at the latest when
        // korvhost ends).
        ::DeleteFileW(shared->temp.c_str());
        Release(shared);
        *detail = "MiniDumpWriteDump did not finish within " + std::to_string(wait_ms / 1000) + " s";
        return PlatformDump::kTimedOut;
    }
    const BOOL ok = shared->ok;
    const DWORD error = shared->error;
    const std::wstring temp = shared->temp;
    Release(shared);
    if (!ok) {
        ::DeleteFileW(temp.c_str());
        *detail = "MiniDumpWriteDump failed: " + ErrorText(error);
        return PlatformDump::kFailed;
    }
    if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *detail = "cannot rename " + Narrow(temp) + ": " + ErrorText(::GetLastError());
        ::DeleteFileW(temp.c_str());
        return PlatformDump::kFailed;
    }
    return PlatformDump::kWritten;
}

}  // namespace korvhost
