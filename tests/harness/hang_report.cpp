#include "harness/hang_report.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "harness/child_host.h"

namespace korvtest {

namespace {

constexpr DWORD kWinedbgGuardMs = 60000;
constexpr std::size_t kMaxOutput = 4u << 20;

// winedbg's "bt all" prints one block per thread, each opened by
// "Backtracing for thread <tid> in process <pid> (<exe>):".
bool KeepBlock(const std::string& header, const std::string& windows_dir) {
    const std::size_t open = header.find(" (");
    if (open == std::string::npos) return true;
    const std::string exe = header.substr(open + 2);
    if (exe.find("explorer.exe") != std::string::npos) return true;
    return _strnicmp(exe.c_str(), windows_dir.c_str(), windows_dir.size()) != 0;
}

}  // namespace

std::string StacksOfSessionPrograms() {
    wchar_t system[MAX_PATH] = {};
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    const std::wstring winedbg = std::wstring(system) + L"\\winedbg.exe";
    if (::GetFileAttributesW(winedbg.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
    wchar_t windows[MAX_PATH] = {};
    const UINT w = ::GetWindowsDirectoryW(windows, MAX_PATH);
    const std::string windows_dir = (w > 0 && w < MAX_PATH) ? std::string(windows, windows + w) + "\\" : "";

    PipedChild dbg = StartPipedChild(winedbg, {L"--command", L"bt all"});
    if (dbg.read == nullptr) return "(winedbg did not start: error " + std::to_string(dbg.error) + ")\n";
    std::string text;
    const DWORD start = ::GetTickCount();
    for (bool ended = false; text.size() < kMaxOutput;) {
        DWORD avail = 0;
        if (!::PeekNamedPipe(dbg.read, nullptr, 0, nullptr, &avail, nullptr)) break;
        if (avail > 0) {
            std::vector<char> buf(avail);
            DWORD got = 0;
            if (!::ReadFile(dbg.read, buf.data(), avail, &got, nullptr) || got == 0) break;
            text.append(buf.data(), got);
            continue;
        }
        if (ended) break;
        if (::GetTickCount() - start > kWinedbgGuardMs) {
            ::TerminateProcess(dbg.pi.hProcess, 1);
            text += "\n(winedbg stopped after " + std::to_string(kWinedbgGuardMs / 1000) + " s)\n";
            break;
        }
        ended = ::WaitForSingleObject(dbg.pi.hProcess, 20) == WAIT_OBJECT_0;
    }
    ::CloseHandle(dbg.read);
    ::CloseHandle(dbg.pi.hThread);
    ::CloseHandle(dbg.pi.hProcess);

    std::string kept;
    bool keep = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        if (line.rfind("Backtracing for thread ", 0) == 0) keep = windows_dir.empty() || KeepBlock(line, windows_dir);
        if (keep) kept += line + "\n";
        at = nl + 1;
    }
    return kept;
}

void ReportHang(const std::string& what) {
    const std::string stacks = StacksOfSessionPrograms();
    std::fprintf(stderr, "%s\n%s", what.c_str(),
                 stacks.empty() ? "(no stacks: winedbg is not there or printed nothing)\n"
                                : ("stacks of the session's programs at that moment (winedbg bt all):\n" + stacks).c_str());
    std::fflush(stderr);
}

}  // namespace korvtest
