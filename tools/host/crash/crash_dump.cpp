#include "crash/crash_dump.h"

#include <shlobj.h>

#include <cwchar>

#include "base/paths.h"
#include "base/text.h"
#include "crash/dump_check.h"
#include "crash/platform_dump.h"
#include "entry/data_folder.h"

namespace korvhost {

namespace {

// A normal dump of a game takes well under a second on Windows; one that is
// not done after this is taken as hung.
constexpr DWORD kPlatformWaitMs = 10000;
constexpr std::uint64_t kCodeAround = 128;  // bytes on each side of the faulting instruction

std::wstring DumpFolder(const std::wstring& chosen) {
    std::wstring folder = chosen.empty() ? GetDataFolderW() : FullPath(chosen);
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    return folder;
}

std::wstring DumpPath(const DumpTarget& t) {
    std::wstring name = FileName(t.game_path);
    const auto dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    wchar_t stamp[32] = {};
    ::swprintf(stamp, 32, L"%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
               now.wSecond);
    return DumpFolder(t.dump_dir) + L"\\" + name + L"-" + std::to_wstring(t.pid) + L"-" + stamp + L".dmp";
}

}  // namespace

SavedMemory CodeAround(HANDLE process, std::uint64_t address) {
    SavedMemory code;
    MEMORY_BASIC_INFORMATION info{};
    if (address == 0 ||
        ::VirtualQueryEx(process, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), &info,
                         sizeof(info)) != sizeof(info) ||
        info.State != MEM_COMMIT)
        return code;
    const std::uint64_t region = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
    const std::uint64_t region_end = region + info.RegionSize;
    const std::uint64_t from = address - region > kCodeAround ? address - kCodeAround : region;
    const std::uint64_t to = region_end - address > kCodeAround ? address + kCodeAround : region_end;
    code.bytes.resize(static_cast<std::size_t>(to - from));
    SIZE_T got = 0;
    if (!::ReadProcessMemory(process, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(from)),
                             code.bytes.data(), code.bytes.size(), &got))
        got = 0;
    code.bytes.resize(got);
    code.base = from;
    return code;
}

DumpResult WriteCrashDump(const DumpTarget& target, const SavedState& saved, bool at_the_exception) {
    DumpResult r;
    r.path = DumpPath(target);
    std::string why_own = "from what korvhost saved at the exception: the game has run on since, and "
                          "MiniDumpWriteDump dumps only the present";
    if (at_the_exception) {
        PlatformDumpRequest request;
        request.process = target.process;
        request.pid = target.pid;
        request.thread_id = saved.thread_id;
        request.record = *saved.record;
        request.context = *saved.context;
        if (saved.code != nullptr) {
            request.code_base = saved.code->base;
            request.code_size = static_cast<std::uint32_t>(saved.code->bytes.size());
        }
        std::string detail;
        if (WritePlatformDump(request, r.path, kPlatformWaitMs, &detail) == PlatformDump::kWritten) {
            const std::string lacks = WhatTheDumpLacks(r.path, saved);
            if (lacks.empty()) {
                r.writer = "written by dbghelp's MiniDumpWriteDump";
                return r;
            }
            detail = "MiniDumpWriteDump's dump was incomplete: " + lacks;
        }
        why_own = detail;
    }
    if (!WriteSavedMiniDump(saved, r.path, &r.error)) {
        r.path.clear();
        return r;
    }
    r.writer = "written by korvhost's own writer (" + why_own + ")";
    return r;
}

}  // namespace korvhost
