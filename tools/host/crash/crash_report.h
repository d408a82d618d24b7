// Which module crashed the game, where, and what the loader was doing then:
// the report korvhost prints and puts in the summary, with a minidump.
//
// A last-chance exception (the game did not handle it) is reported at once.
// An exception raised on the thread that places the loader is kept, and
// reported only when the placement's end shows it mattered: LoadLibraryW of
// the loader failed, or the module it lies in was backed out by the system's
// loader (its DllMain faulted). Every other exception is the game's own
// business and is passed on untouched.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvhost {

struct CrashReport {
    bool present = false;
    std::string module;                                    // file name of the module to blame
    std::string where;                                     // "draw.dll+0x1A2B (daz_HookD3D+0x1B)"
    std::vector<std::pair<std::string, std::string>> rows; // summary rows; an empty label continues the row above
    std::string outcome;                                   // for the summary's outcome line
};

// The exception by name: "access violation writing address 0x0", "stack
// overflow", "C++ exception (Visual C++)", ...
std::string ExceptionText(const EXCEPTION_RECORD& record);

struct CrashSetup {
    HANDLE process = nullptr;  // stays owned by the session
    DWORD pid = 0;
    std::wstring loader;       // full path of the loader placed
    std::wstring game_path;
    std::wstring dump_dir;     // empty: the loader's data folder (beside loader.log)
};

class CrashWatch {
public:
    explicit CrashWatch(const CrashSetup& setup);
    ~CrashWatch();
    CrashWatch(const CrashWatch&) = delete;
    CrashWatch& operator=(const CrashWatch&) = delete;

    // Every exception of the game after the system's first breakpoint.
    // `placing_thread`: the thread running LoadLibraryW of the loader, 0 when
    // none runs. `lines`: the game's debugger lines so far.
    void OnException(const DEBUG_EVENT& ev, DWORD placing_thread, const std::vector<std::string>& lines,
                     CrashReport* report);
    // The placement ended; `failed`: LoadLibraryW of the loader failed.
    void OnPlacementEnd(bool failed, const std::vector<std::string>& lines, CrashReport* report);

    struct Capture;

private:
    CrashSetup setup_;
    std::unique_ptr<Capture> kept_;  // raised while placing, its meaning not known yet
};

// The report's rows, in the summary's layout.
void PrintCrashRows(const CrashReport& report);

}  // namespace korvhost
