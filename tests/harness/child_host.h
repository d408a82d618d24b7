#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "harness/files.h"

namespace korvtest {

// What a child run of the test host printed.
struct HostResult {
    int exit_code = -1;
    bool hung = false;                 // killed after the guard time; never expected
    std::vector<std::string> out;      // every stdout line, in order

    // Debugger-output lines of the child ("DBG: " lines), prefix removed.
    std::vector<std::string> dbg() const;
    // Debugger lines that start with "DAZ: ".
    std::vector<std::string> daz() const;
    // The value of the last "<key> = <value>" line, or "" when there is none.
    std::string value(const std::string& key) const;
    bool has_line(const std::string& line) const;
};

// One command-line argument, quoted so that the C runtime of the program
// started reads it back unchanged.
std::wstring QuoteArg(const std::wstring& arg);

// Starts `exe` with `args` (in `cwd` unless empty), its standard output and
// error the inheritable handle `out`. Wine's server now and then refuses a
// start with ERROR_INTERNAL_ERROR although nothing ran; such a start is tried
// again. Returns 0, or the error of the last try (and a null `pi`).
DWORD StartChild(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring& cwd, HANDLE out,
                 PROCESS_INFORMATION* pi);

// A child started with its output and errors in one pipe; the caller owns
// `read` and both handles in `pi`. On failure both are null and `error` says why.
struct PipedChild {
    HANDLE read = nullptr;
    PROCESS_INFORMATION pi{};
    DWORD error = 0;
};

// StartChild with the write end of a new pipe as `out`.
PipedChild StartPipedChild(const std::wstring& exe, const std::vector<std::wstring>& args,
                           const std::wstring& cwd = L"");

// Runs `exe` (the test host by default) with `args` in a fresh process,
// inheriting this process's environment, and collects its output.
//
// Test host commands, run in order:
//   loader <path>        LoadLibraryW of the loader          -> "loader = 0|1"
//   load <path>          LoadLibraryW of any module          -> "load <path> = 0|1"
//   call <Export>        call an export of the loader        -> "call <Export> = <result>"
//   handle <name>        GetModuleHandleW                    -> "handle <name> = <decimal>"
//   free                 FreeLibrary of the loader           -> "free = 0|1"
//   window <title>       create a top-level window           -> "window = 0|1"
//   spawn-window <title> a second process with such a window -> "spawn-window = 0|1"
//   window-busy-thread <title>  a window on a thread that pumps no messages
//                                                           -> "window-busy-thread = 0|1"
//   read <path>          a file's bytes, \r \n \\ \xHH escaped -> "read <path> = <bytes>|missing"
//   guard                print every fault as "EXC: <code> at <address>" (also
//                        one swallowed by a handler) and "CRASH: <code>" when
//                        nothing handles it
//   setlocale <name>     the C runtime's setlocale(LC_ALL)   -> "setlocale = <name>|(failed)"
//   locale               the C runtime's locale now          -> "locale = <name>"
//   cd <dir> / setenv <name> <value> / sleep <ms> / env <name>
//   barrier <name>       release semaphore "<name>-ready", wait for event <name>
//                                                           -> "barrier = 0|1"
//   snapshot <label>     "handles|private|committed|heap|tls|fls|modules <label> = ..."
//                        (handles counted one by one: Wine's GetProcessHandleCount answers 0)
//   rounds <n> <first>   n rounds of GetHzhd3dModule, RestartHook, InstallHook,
//                        UnInstallHook; snapshots "first" and "end"
//                                                           -> "rounds = <n> restarted <k>"
//   reload <path> <ini> <n> <first>  n times: loadcount=0 in <ini>, load,
//                        Destroy, free; snapshots "first" and "end"
//                                                           -> "reloads = <n> started <k> freed <k>"
//   reload-all <path> <ini> <n> <first>  the same, and each round frees every
//                        module the start brought     -> "... stayed <modules left>"
//   module-rounds <path> <n> <first>  n times: load any module, free it;
//                        snapshots "first" and "end"  -> "module-rounds = <n> freed <k>"
//   quiet                debugger lines from here on are counted, not printed
//   debug-lines          how many were counted        -> "debug-lines = <n>"
//   hold-mutex <name>    take the named mutex and never release it -> "hold-mutex = 0|1"
//   alloc-count <label>  allocations of the allocation-failure loader so far
//                                                           -> "alloc-count <label> = <n>"
// A child still running after `guard_ms` is ended and reported as hung.
HostResult RunHost(const std::vector<std::wstring>& args, const std::wstring& exe = HostExe(),
                   const std::wstring& cwd = L"", unsigned long guard_ms = 120000);

}  // namespace korvtest
