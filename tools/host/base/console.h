// What korvhost says and the exit code it ends with, the same for every
// command.
#pragma once

#include <string>

namespace korvhost {

// Exit codes, the same for every command.
enum Exit : int {
    kOk = 0,           // run/attach: the loader started and drove the draw module
    kFindings = 1,     // check: findings; run/attach: the game failed (crashed, ended early, no window)
    kUsage = 2,        // bad arguments
    kMissing = 3,      // a file, folder, process or module that is not there
    kWinError = 4,     // a Windows operation failed (injection, remote call)
    kRefused = 5,      // run/attach: the loader did not start (load control refused it)
    kNoGame = 6,       // run/attach: no game matched, or the configuration stopped the loader
    kModuleFailed = 7, // run/attach: a draw, team, script or extension module failed to load, or an export is missing
    kHookFailed = 8,   // run/attach: the loader drove the draw module, which could not hook: nothing is drawn
    kReloadStopped = 9,  // reload: stopped before placing the loader again; the game keeps the modules it had
};

// One line to stdout (or stderr), written and flushed at once: a game's
// debugger lines must appear as they arrive, also when stdout is a pipe.
void Out(const std::string& line);
void Err(const std::string& line);
// Every line Out and Err write also goes to `tee` while one is set (a reload
// asked through the session's pipe sends its lines back); `err` tells which.
// Null ends it. Lines from several threads are written whole, one at a time.
using OutputTee = void (*)(void* context, bool err, const std::string& line);
void SetOutputTee(OutputTee tee, void* context);

// "korvhost: " + text, on stderr; returns code so callers can `return Fail(...)`.
int Fail(int code, const std::string& text);
// One row of a summary: "  name:" padded to a column, then the value.
void Row(const std::string& name, const std::string& value);

}  // namespace korvhost
