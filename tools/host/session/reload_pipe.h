// How `korvhost reload <game>` reaches the run or attach that debugs the
// game: a named pipe per game process id, served by that session, one
// request at a time. The session sends back every line it prints while the
// reload runs, then the reload's exit code.
#pragma once

#include <windows.h>

#include <string>

namespace korvhost {

// Served by a session on a thread of its own; the session polls it.
class ReloadPipeServer {
public:
    explicit ReloadPipeServer(DWORD game_pid);
    ~ReloadPipeServer();
    ReloadPipeServer(const ReloadPipeServer&) = delete;
    ReloadPipeServer& operator=(const ReloadPipeServer&) = delete;

    // True once for each request; from then on every line korvhost prints
    // goes to the client as well, until Answer.
    bool Asked();
    // Sends the reload's exit code and ends the request.
    void Answer(int code);
    bool answering() const { return answering_; }

private:
    static DWORD WINAPI Main(void* self) noexcept;
    static void Tee(void* self, bool err, const std::string& line);
    void Serve();
    bool Write(const std::string& text);

    std::wstring name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE stop_ = nullptr;      // the session ends
    HANDLE asked_ = nullptr;     // a client asks
    HANDLE answered_ = nullptr;  // the session has answered
    HANDLE io_ = nullptr;        // overlapped I/O on the pipe
    HANDLE thread_ = nullptr;
    int code_ = 0;
    bool stalled_ = false;       // the client stopped reading: no more lines for it
    bool answering_ = false;     // on the session's thread: a request is being served
};

// Asks the session that debugs the game `pid` to reload and prints what it
// sends back. False when no session serves the game (*served false), or the
// request failed (*problem).
bool AskSessionToReload(DWORD pid, int* code, bool* served, std::string* problem);

}  // namespace korvhost
