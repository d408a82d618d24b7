// The session behind DebugSession, in pieces by concern: the debug loop and
// the placement (debug_session.cpp), the game's output (game_output.cpp), the
// session's end (session_end.cpp) and reloads (session_reload.cpp).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crash/crash_report.h"
#include "outcome/session_record.h"
#include "session/debug_session.h"
#include "session/file_watch.h"
#include "session/module_events.h"
#include "session/reload.h"
#include "session/reload_pipe.h"

namespace korvhost {

// A game that nothing handled an exception of ends at once once its debugger
// lets the exception go; one still there after this long hangs in its own
// crash handling (a dialog nobody sees, a filter that waits, a DLL's detach).
constexpr DWORD kCrashEndMs = 30000;

class Session {
public:
    Session(const SessionOptions& options, HANDLE process, DWORD pid, const std::wstring& game);
    int Go();

private:
    void Handle(const DEBUG_EVENT& ev, DWORD* status);
    void PrintDebugString(const OUTPUT_DEBUG_STRING_INFO& info);
    std::wstring ImagePath(const LOAD_DLL_DEBUG_INFO& info);
    void Poll();
    void Inject(HWND window);
    void Placed(DWORD error);
    void Detach();
    int Summary(bool detached);
    void EndAHungCrash();
    void EndAnExitHungAfterACrash();
    void EndTheGame(const std::string& why);
    void SayTheGameGoesOn();
    void SayARefusalWaits();

    // Reloads (session_reload.cpp).
    void PollReload();
    void BeginReload(const std::string& why, const std::vector<std::wstring>& changed);
    void FinishReload();
    void EndReload(int code);
    void WatchThisStart();
    void PollWatch();
    void NewStart();

    const SessionOptions& options_;
    HANDLE process_;
    SessionRecord rec_;
    std::wstring windows_dir_;
    HANDLE detach_event_ = nullptr;

    bool first_breakpoint_seen_ = false;
    DWORD started_tick_ = 0;
    DWORD last_poll_tick_ = 0;
    HWND window_ = nullptr;
    DWORD window_tick_ = 0;
    bool gave_up_ = false;  // the window timeout passed
    DWORD crashed_tick_ = 0;  // when the unhandled exception was let go
    DWORD window_gone_tick_ = 0;  // when the main window was first seen gone
    DWORD window_check_tick_ = 0;
    bool ended_by_us_ = false;

    // Reloading: the loader is being taken out of the game; Waiting again
    // once it is, for the usual placement.
    enum class Place { Waiting, Running, Placed, Failed, Reloading } place_ = Place::Waiting;
    HANDLE inject_thread_ = nullptr;
    DWORD inject_tid_ = 0;
    void* inject_memory_ = nullptr;
    DWORD loader_exit_code_ = 0;

    ModuleTracker modules_;  // modules that came after the injection
    CrashWatch crash_watch_;

    bool reloading_ = false;        // a reload runs, up to its summary
    bool summary_due_ = false;      // ... placed; its summary waits for the new start's lines to settle
    DWORD placed_tick_ = 0;
    DWORD last_line_tick_ = 0;      // when the game's last debugger line came
    Place before_reload_ = Place::Placed;
    bool reload_once_begun_ = false;
    bool reload_once_done_ = false;
    int reload_code_ = 0;
    bool said_what_stays_ = false;
    ReloadWorker worker_;
    std::unique_ptr<ReloadPipeServer> pipe_;
    std::unique_ptr<FileWatch> watch_;
    bool watch_told_ = false;
    DWORD last_watch_tick_ = 0;
    std::vector<std::wstring> lasting_;  // watched modules the loader never unloads
};

}  // namespace korvhost
