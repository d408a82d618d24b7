// Helpers shared by the host tool's tests: where korvhost and the samples
// sit beside the tests, and how to look at what korvhost printed.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/child_host.h"
#include "harness/files.h"
#include "harness/hang_report.h"

namespace korvtest {

inline std::wstring KorvHost() { return TestBin() + L"\\host\\korvhost.exe"; }
inline std::wstring SampleGame() { return TestBin() + L"\\host\\samplegame.exe"; }
inline std::wstring SampleDrawModule() { return TestBin() + L"\\host\\hzhd3d9.dll"; }

inline HostResult Host(const std::vector<std::wstring>& args) { return RunHost(args, KorvHost()); }

inline std::vector<std::string> LinesStartingWith(const HostResult& r, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& l : r.out)
        if (l.rfind(prefix, 0) == 0) found.push_back(l);
    return found;
}

inline bool HasLineStartingWith(const HostResult& r, const std::string& prefix) {
    return !LinesStartingWith(r, prefix).empty();
}

inline bool HasLineContaining(const HostResult& r, const std::string& text) {
    for (const auto& l : r.out)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

inline std::string Dump(const HostResult& r) { return ::testing::PrintToString(r.out); }

// A program running beside the test, its output read as it comes, so that
// the test can act in the middle of a run (close the game, call an export).
class Child {
public:
    Child(const std::wstring& exe, const std::vector<std::wstring>& args) : exe_(exe) {
        PipedChild child = StartPipedChild(exe, args);
        read_ = child.read;
        pi_ = child.pi;
    }
    ~Child() {
        if (pi_.hProcess != nullptr) {
            ::TerminateProcess(pi_.hProcess, 999);
            ::WaitForSingleObject(pi_.hProcess, 10000);
            ::CloseHandle(pi_.hProcess);
            ::CloseHandle(pi_.hThread);
        }
        if (read_ != nullptr) ::CloseHandle(read_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads until a line that starts with `prefix` has come; false when the
    // output ended first (or nothing came for a minute: a hang, never expected).
    bool WaitForLine(const std::string& prefix) {
        for (;;) {
            for (size_t i = checked_; i < lines_.size(); ++i) {
                if (lines_[i].rfind(prefix, 0) == 0) {
                    checked_ = i + 1;
                    return true;
                }
            }
            checked_ = lines_.size();
            if (!ReadMore()) return false;
        }
    }
    // Reads the rest of the output and returns the exit code.
    int Finish() {
        while (ReadMore()) {
        }
        DWORD code = 999;
        if (pi_.hProcess != nullptr && ::WaitForSingleObject(pi_.hProcess, 60000) == WAIT_OBJECT_0) {
            ::GetExitCodeProcess(pi_.hProcess, &code);
        } else if (pi_.hProcess != nullptr) {
            ADD_FAILURE() << Narrow(exe_) << " (pid " << pi_.dwProcessId
                          << ") did not end within 60 s after its output ended; exit code taken as 999";
        }
        return static_cast<int>(code);
    }
    const std::vector<std::string>& lines() const { return lines_; }
    DWORD pid() const { return pi_.dwProcessId; }
    std::string Dump() const { return ::testing::PrintToString(lines_); }

private:
    bool ReadMore() {
        for (int waited = 0; read_ != nullptr && waited < 60000; waited += 10) {
            DWORD avail = 0;
            if (!::PeekNamedPipe(read_, nullptr, 0, nullptr, &avail, nullptr)) return false;  // ended
            if (avail == 0) {
                // The child has ended and its output is drained: done, even if a
                // process it started (Wine's desktop process) still holds the pipe.
                if (pi_.hProcess != nullptr && ::WaitForSingleObject(pi_.hProcess, 0) == WAIT_OBJECT_0) {
                    if (::PeekNamedPipe(read_, nullptr, 0, nullptr, &avail, nullptr) && avail == 0) return false;
                    continue;
                }
                ::Sleep(10);
                continue;
            }
            std::string chunk(avail, '\0');
            DWORD got = 0;
            if (!::ReadFile(read_, &chunk[0], avail, &got, nullptr) || got == 0) return false;
            pending_.append(chunk, 0, got);
            for (size_t nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
                std::string line = pending_.substr(0, nl);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                lines_.push_back(line);
                pending_.erase(0, nl + 1);
            }
            return true;
        }
        if (read_ != nullptr) {
            ReportHang(Narrow(exe_) + " (pid " + std::to_string(pi_.dwProcessId) +
                       ") printed nothing for 60 s");
        }
        return false;
    }

    std::wstring exe_;
    HANDLE read_ = nullptr;
    PROCESS_INFORMATION pi_{};
    std::string pending_;
    std::vector<std::string> lines_;
    size_t checked_ = 0;
};

// The game's pid from korvhost run's first line, "korvhost: started <exe> (pid N)".
inline DWORD GamePid(const std::vector<std::string>& lines) {
    for (const auto& l : lines) {
        const size_t at = l.rfind("(pid ");
        if (l.rfind("korvhost: started ", 0) == 0 && at != std::string::npos) return std::stoul(l.substr(at + 5));
    }
    return 0;
}

// (Window callbacks are CALLBACK, stdcall on i686: a plain lambda does not fit.)
inline BOOL CALLBACK CloseIfOwnedBy(HWND hwnd, LPARAM param) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(hwnd, &owner);
    if (owner == static_cast<DWORD>(param)) ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
    return TRUE;
}

// What a user does to end the game: close its window.
inline void CloseWindowsOf(DWORD pid) { ::EnumWindows(CloseIfOwnedBy, static_cast<LPARAM>(pid)); }

// True when `wanted` occur in `lines` in this order, each as a line's beginning.
inline ::testing::AssertionResult InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    size_t at = 0;
    for (const auto& w : wanted) {
        while (at < lines.size() && lines[at].rfind(w, 0) != 0) ++at;
        if (at == lines.size())
            return ::testing::AssertionFailure() << "missing or out of order: " << w << "\n"
                                                 << ::testing::PrintToString(lines);
        ++at;
    }
    return ::testing::AssertionSuccess();
}


}  // namespace korvtest
