// How `korvhost detach <pid>` reaches the run or attach that debugs the game
// with process id <pid>: a named event it sets, and a named block in which
// that session states its own process id, so the request can name both.
#pragma once

#include <windows.h>

#include <string>

namespace korvhost {

// Name of the event that asks the session debugging the game `pid` to detach.
std::wstring DetachEventName(DWORD pid);

// Held by the session while it debugs the game `game_pid`: states korvhost's
// own process id under the game's.
class SessionMarker {
public:
    explicit SessionMarker(DWORD game_pid);
    ~SessionMarker();
    SessionMarker(const SessionMarker&) = delete;
    SessionMarker& operator=(const SessionMarker&) = delete;

private:
    HANDLE mapping_ = nullptr;
};

// The process id of the korvhost that debugs the game `game_pid`; 0 when none
// states one.
DWORD DebuggingKorvhost(DWORD game_pid);

}  // namespace korvhost
