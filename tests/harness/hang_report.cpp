#include "harness/hang_report.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "harness/child_host.h"

namespace korvtest {

namespace {

constexpr DWORD kWinedbgGuardMs = 60000;

// winedbg writes into a file, not a pipe: while it prints a thread of this
// process it holds that thread suspended, and a pipe that thread no longer
// drains would block winedbg for good.
std::string RunWinedbg(const std::wstring& winedbg, bool* ended) {
    wchar_t dir[MAX_PATH] = {};
    wchar_t name[MAX_PATH] = {};
    const DWORD d = ::GetTempPathW(MAX_PATH, dir);
    if (d == 0 || d >= MAX_PATH || ::GetTempFileNameW(dir, L"kbt", 0, name) == 0) return {};
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE out = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (out == INVALID_HANDLE_VALUE) return {};

    PROCESS_INFORMATION pi{};
    if (StartChild(winedbg, {L"--command", L"bt all"}, L"", out, &pi) != 0) {
        ::CloseHandle(out);
        return {};
    }
    if (::WaitForSingleObject(pi.hProcess, kWinedbgGuardMs) == WAIT_TIMEOUT) {
        ::TerminateProcess(pi.hProcess, 1);
        ::WaitForSingleObject(pi.hProcess, 5000);
        *ended = true;
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);

    std::string text;
    LARGE_INTEGER start{};
    if (::SetFilePointerEx(out, start, nullptr, FILE_BEGIN)) {
        char buf[16384];
        DWORD got = 0;
        while (::ReadFile(out, buf, sizeof(buf), &got, nullptr) && got > 0) text.append(buf, got);
    }
    ::CloseHandle(out);
    return text;
}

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

    bool ended = false;
    const std::string text = RunWinedbg(winedbg, &ended);

    std::string kept;
    bool keep = false;
    for (std::string line : SplitLines(text)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("Backtracing for thread ", 0) == 0) keep = windows_dir.empty() || KeepBlock(line, windows_dir);
        if (keep) kept += line + "\n";
    }
    if (ended) kept += "(winedbg was ended after " + std::to_string(kWinedbgGuardMs / 1000) + " s)\n";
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
