#include "session/reload_pipe.h"

#include <cstdlib>

#include "base/console.h"
#include "base/text.h"

namespace korvhost {

namespace {

// A reload that waits for another one under way waits this long for it.
constexpr DWORD kBusyWaitMs = 600000;
// How long a line waits for a client that does not read.
constexpr DWORD kClientWaitMs = 5000;

std::wstring PipeName(DWORD pid) { return L"\\\\.\\pipe\\korvhost-reload-" + std::to_wstring(pid); }

// One line of the answer: its kind, then the text. 'o' stdout, 'e' stderr,
// 'x' the exit code; lines hold no line feed (Out and Err write one each).
std::string Framed(char kind, const std::string& text) { return kind + text + "\n"; }

}  // namespace

ReloadPipeServer::ReloadPipeServer(DWORD game_pid) : name_(PipeName(game_pid)) {
    stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    asked_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    answered_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    io_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // One instance: a second client waits until the first is answered.
    pipe_ = ::CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096,
                               4096, 0, nullptr);
    if (pipe_ == INVALID_HANDLE_VALUE || stop_ == nullptr || asked_ == nullptr || answered_ == nullptr ||
        io_ == nullptr) {
        Out("korvhost: korvhost reload cannot reach this session (" + ErrorText(::GetLastError()) +
            "); it still detaches and reloads on its own");
        return;
    }
    thread_ = ::CreateThread(nullptr, 0, Main, this, 0, nullptr);
}

ReloadPipeServer::~ReloadPipeServer() {
    if (answering_) Answer(kWinError);
    if (thread_ != nullptr) {
        ::SetEvent(stop_);
        ::WaitForSingleObject(thread_, INFINITE);
        ::CloseHandle(thread_);
    }
    if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
    for (HANDLE h : {stop_, asked_, answered_, io_})
        if (h != nullptr) ::CloseHandle(h);
}

bool ReloadPipeServer::Asked() {
    if (answering_ || asked_ == nullptr || ::WaitForSingleObject(asked_, 0) != WAIT_OBJECT_0) return false;
    answering_ = true;
    SetOutputTee(Tee, this);
    return true;
}

void ReloadPipeServer::Answer(int code) {
    if (!answering_) return;
    SetOutputTee(nullptr, nullptr);
    answering_ = false;
    code_ = code;
    ::SetEvent(answered_);
}

// Called under the console's lock, from whichever thread prints.
void ReloadPipeServer::Tee(void* self, bool err, const std::string& line) {
    static_cast<ReloadPipeServer*>(self)->Write(Framed(err ? 'e' : 'o', line));
}

bool ReloadPipeServer::Write(const std::string& text) {
    if (stalled_) return false;
    OVERLAPPED o{};
    o.hEvent = io_;
    ::ResetEvent(io_);
    DWORD done = 0;
    if (!::WriteFile(pipe_, text.data(), static_cast<DWORD>(text.size()), nullptr, &o) &&
        ::GetLastError() != ERROR_IO_PENDING)
        return false;
    // The session prints through here: a client that stops reading must not
    // stop the session. It gets nothing more of this request.
    if (::WaitForSingleObject(io_, kClientWaitMs) != WAIT_OBJECT_0) {
        stalled_ = true;
        ::CancelIo(pipe_);
    }
    return ::GetOverlappedResult(pipe_, &o, &done, TRUE) && done == text.size();
}

DWORD WINAPI ReloadPipeServer::Main(void* self) noexcept {
    try {
        static_cast<ReloadPipeServer*>(self)->Serve();
    } catch (...) {
        // Without this thread korvhost reload finds the session busy; the
        // session itself goes on.
    }
    return 0;
}

void ReloadPipeServer::Serve() {
    HANDLE connected = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (connected == nullptr) return;
    for (;;) {
        OVERLAPPED o{};
        o.hEvent = connected;
        ::ResetEvent(connected);
        const BOOL now = ::ConnectNamedPipe(pipe_, &o);
        const DWORD how = now ? ERROR_PIPE_CONNECTED : ::GetLastError();
        if (how == ERROR_IO_PENDING) {
            const HANDLE wait[] = {stop_, connected};
            if (::WaitForMultipleObjects(2, wait, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
                ::CancelIo(pipe_);
                break;
            }
            DWORD unused = 0;
            if (!::GetOverlappedResult(pipe_, &o, &unused, FALSE)) {
                ::DisconnectNamedPipe(pipe_);
                continue;
            }
        } else if (how != ERROR_PIPE_CONNECTED) {
            break;
        }
        // The request is one line; what it says is not needed beyond that.
        char request[16] = {};
        OVERLAPPED r{};
        r.hEvent = io_;
        ::ResetEvent(io_);
        DWORD got = 0;
        bool read = ::ReadFile(pipe_, request, sizeof(request) - 1, nullptr, &r) || ::GetLastError() == ERROR_IO_PENDING;
        if (read) {
            // A client that connects and says nothing is not waited for past the session's end.
            const HANDLE wait[] = {stop_, io_};
            if (::WaitForMultipleObjects(2, wait, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) ::CancelIo(pipe_);
            read = ::GetOverlappedResult(pipe_, &r, &got, TRUE) && got > 0 && ::WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0;
        }
        if (read) {
            ::SetEvent(asked_);
            const HANDLE wait[] = {stop_, answered_};
            if (::WaitForMultipleObjects(2, wait, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
                ::DisconnectNamedPipe(pipe_);
                break;
            }
            Write(Framed('x', std::to_string(code_)));
            stalled_ = false;
            ::FlushFileBuffers(pipe_);
        }
        ::DisconnectNamedPipe(pipe_);
    }
    ::CloseHandle(connected);
}

bool AskSessionToReload(DWORD pid, int* code, bool* served, std::string* problem) {
    const std::wstring name = PipeName(pid);
    *served = true;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    bool told = false;
    for (;;) {
        pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) break;
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            *served = false;
            return false;
        }
        if (error != ERROR_PIPE_BUSY) {
            *problem = "cannot reach the korvhost that debugs the game: " + ErrorText(error);
            return false;
        }
        if (!told) Out("korvhost: another reload of this game is under way; waiting for it to end");
        told = true;
        if (!::WaitNamedPipeW(name.c_str(), kBusyWaitMs)) {
            *problem = "the korvhost that debugs the game did not take the request: " + ErrorText(::GetLastError());
            return false;
        }
    }
    const char request[] = "reload\n";
    DWORD written = 0;
    if (!::WriteFile(pipe, request, sizeof(request) - 1, &written, nullptr)) {
        *problem = "cannot send the request: " + ErrorText(::GetLastError());
        ::CloseHandle(pipe);
        return false;
    }
    std::string pending;
    bool answered = false;
    char buffer[4096];
    DWORD got = 0;
    while (!answered && ::ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        pending.append(buffer, got);
        for (std::size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line.empty()) continue;
            const std::string text = line.substr(1);
            if (line[0] == 'x') {
                *code = std::atoi(text.c_str());
                answered = true;
                break;
            }
            if (line[0] == 'e') {
                Err(text);
            } else {
                Out(text);
            }
        }
    }
    ::CloseHandle(pipe);
    if (!answered)
        *problem = "the korvhost that debugs the game ended before the reload was over (did the game end?)";
    return answered;
}

}  // namespace korvhost
