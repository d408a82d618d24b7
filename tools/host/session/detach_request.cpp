#include "session/detach_request.h"

namespace korvhost {

namespace {

std::wstring MarkerName(DWORD game_pid) { return L"Local\\korvhost-session-" + std::to_wstring(game_pid); }

}  // namespace

std::wstring DetachEventName(DWORD pid) { return L"Local\\korvhost-detach-" + std::to_wstring(pid); }

SessionMarker::SessionMarker(DWORD game_pid) {
    mapping_ = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD),
                                    MarkerName(game_pid).c_str());
    if (mapping_ == nullptr) return;
    void* view = ::MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, sizeof(DWORD));
    if (view == nullptr) return;
    *static_cast<DWORD*>(view) = ::GetCurrentProcessId();
    ::UnmapViewOfFile(view);
}

SessionMarker::~SessionMarker() {
    if (mapping_ != nullptr) ::CloseHandle(mapping_);
}

DWORD DebuggingKorvhost(DWORD game_pid) {
    HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, MarkerName(game_pid).c_str());
    if (mapping == nullptr) return 0;
    DWORD pid = 0;
    if (const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(DWORD))) {
        pid = *static_cast<const DWORD*>(view);
        ::UnmapViewOfFile(view);
    }
    ::CloseHandle(mapping);
    return pid;
}

}  // namespace korvhost
