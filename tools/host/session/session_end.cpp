// The end of a session: letting go of the game, ending a game that hangs
// after a crash, and the closing summary.
#include "session/session.h"

#include "base/console.h"
#include "base/paths.h"
#include "base/text.h"
#include "log/daz_lines.h"
#include "outcome/outcome.h"

namespace korvhost {

int Session::Summary(bool detached) {
    if (place_ == Place::Running) {
        rec_.place_failure = detached ? "korvhost detached while the loader was being placed"
                                      : "the game ended while the loader was being placed";
    } else if (place_ == Place::Waiting && rec_.place_failure.empty()) {
        rec_.place_failure = detached ? "korvhost detached before the game showed a main window"
                                      : "the game ended before it showed a main window";
    }
    std::string summary = "korvhost: summary: " + Narrow(FileName(rec_.game_path)) + " (pid " + std::to_string(rec_.pid) + ") ";
    if (rec_.ended) {
        summary += rec_.crashed ? "crashed" : "ended";
        summary += " with exit code " + std::to_string(static_cast<long>(rec_.exit_code));
    } else {
        summary += "keeps running (korvhost detached)";
    }
    summary += "; loader placed: ";
    summary += rec_.placed ? "yes" : "no (" + rec_.place_failure + ")";
    std::size_t lines = rec_.lines.size();
    summary += "; debugger lines: " + std::to_string(lines);
    Out(summary);
    // Without the list at the placement, what was mapped then is not known
    // to have stayed.
    if (!rec_.modules_unknown) rec_.arrived = modules_.Present();
    rec_.departed = modules_.Gone();
    return ReportOutcome(rec_);
}

void Session::Detach() {
    // The game goes on without its debugger; closing korvhost must not end it.
    ::DebugSetProcessKillOnExit(FALSE);
    if (::DebugActiveProcessStop(rec_.pid)) {
        Out("korvhost: detached from " + Narrow(FileName(rec_.game_path)) + " (pid " + std::to_string(rec_.pid) +
            "); the game keeps running");
    } else {
        Out("korvhost: cannot detach from the game: " + ErrorText(::GetLastError()));
    }
}

// The session ends a bounded time after a crash that nothing handled: the
// game is then past saving, and a user would otherwise look at a frozen game
// and a korvhost that says nothing.
void Session::EndAHungCrash() {
    if (crashed_tick_ == 0 || ended_by_us_ || rec_.ended || ::GetTickCount() - crashed_tick_ < kCrashEndMs) return;
    EndTheGame("the game has not ended " + std::to_string(kCrashEndMs / 1000) +
               " s after its crash: it hangs in its own crash handling (an exception filter, a dialog, a DLL's "
               "detach)");
}

void Session::EndTheGame(const std::string& why) {
    ended_by_us_ = true;
    Out("korvhost: " + why + "; ending it");
    if (!::TerminateProcess(process_, 1))
        Out("korvhost: cannot end the game: " + ErrorText(::GetLastError()) + "; end it in the Task Manager");
}

// After a crash the game survived (one caught inside the placement), a game
// whose main window has closed and that has not ended a bounded time later
// hangs in its exit: a module's detach, or a thread that never returns. The
// user has closed it; korvhost ends it rather than wait without a word.
void Session::EndAnExitHungAfterACrash() {
    if (!rec_.crash.present || rec_.crashed || ended_by_us_ || rec_.ended || window_ == nullptr) return;
    const DWORD now = ::GetTickCount();
    if (now - window_check_tick_ < 1000) return;
    window_check_tick_ = now;
    if (::IsWindow(window_)) {
        window_gone_tick_ = 0;
        return;
    }
    if (window_gone_tick_ == 0) window_gone_tick_ = now;
    if (now - window_gone_tick_ < kCrashEndMs) return;
    EndTheGame("the game's main window closed " + std::to_string(kCrashEndMs / 1000) +
               " s ago and the game has not ended: after the crash above it hangs in its exit (a module's detach, "
               "or a thread that never returns)");
}

// A refused loader loads nothing and writes nothing more; korvhost still
// stays with the game (its crash, its end), and says so rather than go quiet.
void Session::SayARefusalWaits() {
    if (!rec_.predicted_refused) return;
    for (const auto& l : rec_.lines)
        if (l.compare(0, 5, korv::daz::kPrefix) == 0) return;
    Out("korvhost: the loader refused to start (load control) and loads nothing in this game; korvhost stays "
        "attached until the game ends. Ctrl-C or \"korvhost detach " + std::to_string(rec_.pid) +
        "\" detaches now, leaves the game running and prints the summary (exit code " + std::to_string(kRefused) +
        "); korvhost run without --keep-load-control resets load control for the next start");
}

// A crash caught inside the placement leaves the game running: say what
// korvhost does now rather than wait without a word.
void Session::SayTheGameGoesOn() {
    if (rec_.crash.present && !rec_.crashed)
        Out("korvhost: the game goes on after that crash; korvhost stays with it until it ends (Ctrl-C detaches "
            "and leaves it running; a game that does not end " + std::to_string(kCrashEndMs / 1000) +
            " s after its main window closed is ended)");
}

}  // namespace korvhost
