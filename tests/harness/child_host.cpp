#include "harness/child_host.h"

#include "harness/hang_report.h"

#include <windows.h>

#include <cstdio>

namespace korvtest {

std::wstring QuoteArg(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
        } else if (c == L'"') {
            out.append(slashes * 2 + 1, L'\\');
            slashes = 0;
        } else {
            out.append(slashes, L'\\');
            slashes = 0;
        }
        if (c != L'\\') out.push_back(c);
    }
    out.append(slashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::vector<std::string> HostResult::dbg() const {
    std::vector<std::string> lines;
    for (const auto& line : out)
        if (line.rfind("DBG: ", 0) == 0) lines.push_back(line.substr(5));
    return lines;
}

std::vector<std::string> HostResult::daz() const {
    std::vector<std::string> lines;
    for (const auto& line : dbg())
        if (line.rfind("DAZ: ", 0) == 0) lines.push_back(line);
    return lines;
}

std::string HostResult::value(const std::string& key) const {
    const std::string prefix = key + " = ";
    std::string found;
    for (const auto& line : out)
        if (line.rfind(prefix, 0) == 0) found = line.substr(prefix.size());
    return found;
}

bool HostResult::has_line(const std::string& line) const {
    for (const auto& l : out)
        if (l == line) return true;
    return false;
}

namespace {

// A watchdog ends a child that hangs so that the suite itself cannot hang.
// Thread procedures are WINAPI (stdcall on i686): a plain lambda does not fit.
struct Watch { HANDLE process; DWORD guard_ms; bool hung; };

DWORD WINAPI WatchChild(LPVOID p) {
    auto* w = static_cast<Watch*>(p);
    if (::WaitForSingleObject(w->process, w->guard_ms) == WAIT_TIMEOUT) {
        w->hung = true;
        try {
            ReportHang("child host: process " + std::to_string(::GetProcessId(w->process)) + " still runs after " +
                       std::to_string(w->guard_ms / 1000) + " s; ending it");
        } catch (...) {
            // Only the report is lost; the child is still ended.
        }
        ::TerminateProcess(w->process, 999);
    }
    return 0;
}

}  // namespace

DWORD StartChild(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring& cwd, HANDLE out,
                 PROCESS_INFORMATION* pi) {
    std::wstring cmd = QuoteArg(exe);
    for (const auto& a : args) cmd += L" " + QuoteArg(a);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::wstring mutable_cmd = cmd;
        if (::CreateProcessW(exe.c_str(), &mutable_cmd[0], nullptr, nullptr, TRUE, 0, nullptr,
                             cwd.empty() ? nullptr : cwd.c_str(), &si, pi))
            return 0;
        error = ::GetLastError();
        if (error != ERROR_INTERNAL_ERROR) break;
        std::fprintf(stderr, "child host: CreateProcess failed with ERROR_INTERNAL_ERROR; starting it again\n");
    }
    *pi = PROCESS_INFORMATION{};
    return error;
}

PipedChild StartPipedChild(const std::wstring& exe, const std::vector<std::wstring>& args,
                           const std::wstring& cwd) {
    PipedChild child;
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &sa, 0)) {
        child.error = ::GetLastError();
        return child;
    }
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    child.error = StartChild(exe, args, cwd, write_end, &child.pi);
    // Only the child holds the write end now: its end is the pipe's end.
    ::CloseHandle(write_end);
    if (child.error != 0) {
        ::CloseHandle(read_end);
        return child;
    }
    child.read = read_end;
    return child;
}

HostResult RunHost(const std::vector<std::wstring>& args, const std::wstring& exe, const std::wstring& cwd,
                   unsigned long guard_ms) {
    HostResult result;
    PipedChild child = StartPipedChild(exe, args, cwd);
    if (child.read == nullptr) {
        result.out.push_back("CreateProcess failed " + std::to_string(child.error));
        return result;
    }
    const PROCESS_INFORMATION& pi = child.pi;
    HANDLE read_end = child.read;

    // Read on this thread until the child has ended (see below).
    Watch watch{pi.hProcess, guard_ms, false};
    HANDLE watchdog = ::CreateThread(nullptr, 0, WatchChild, &watch, 0, nullptr);

    // Read until the child has ended and its output is drained, not until
    // the pipe closes: a process the child starts (Wine's desktop process,
    // started by the first window) may keep the write end open for good.
    std::string text;
    char buf[4096];
    for (bool ended = false;;) {
        DWORD avail = 0;
        if (!::PeekNamedPipe(read_end, nullptr, 0, nullptr, &avail, nullptr)) break;
        if (avail > 0) {
            DWORD got = 0;
            if (!::ReadFile(read_end, buf, sizeof(buf), &got, nullptr) || got == 0) break;
            text.append(buf, got);
            continue;
        }
        if (ended) break;
        ended = ::WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0;
    }
    ::CloseHandle(read_end);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    if (watchdog != nullptr) {
        ::WaitForSingleObject(watchdog, INFINITE);
        ::CloseHandle(watchdog);
    }
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);

    result.exit_code = static_cast<int>(code);
    result.hung = watch.hung;
    for (auto& line : SplitLines(text)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        result.out.push_back(line);
    }
    return result;
}

}  // namespace korvtest
