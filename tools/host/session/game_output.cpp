// What the game says to its debugger: its debugger-output lines, and the
// paths of the modules it maps, read from its memory.
#include "session/session.h"

#include <vector>

#include "base/console.h"
#include "base/text.h"

namespace korvhost {

namespace {

constexpr std::size_t kMaxDebugString = 65536;

}  // namespace

void Session::PrintDebugString(const OUTPUT_DEBUG_STRING_INFO& info) {
    const std::size_t unit = info.fUnicode ? sizeof(wchar_t) : 1;
    std::size_t count = info.nDebugStringLength;
    if (count == 0 || info.lpDebugStringData == nullptr) return;
    if (count > kMaxDebugString) count = kMaxDebugString;
    std::vector<char> raw(count * unit + sizeof(wchar_t), 0);
    SIZE_T got = 0;
    ::ReadProcessMemory(process_, info.lpDebugStringData, raw.data(), count * unit, &got);
    if (got == 0) return;
    std::string text;
    if (info.fUnicode) {
        const auto* w = reinterpret_cast<const wchar_t*>(raw.data());
        std::size_t n = 0;
        while (n < got / sizeof(wchar_t) && w[n] != 0) ++n;
        text = Narrow(std::wstring(w, n));
    } else {
        std::size_t n = 0;
        while (n < got && raw[n] != 0) ++n;
        text.assign(raw.data(), n);
    }
    // One call is one line, or several when the text holds line feeds.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Out(line);
        rec_.lines.push_back(line);
        last_line_tick_ = ::GetTickCount();
        start = nl + 1;
    }
}

std::wstring Session::ImagePath(const LOAD_DLL_DEBUG_INFO& info) {
    // lpImageName points at a pointer to the name in the game's memory.
    if (info.lpImageName != nullptr) {
        void* name_ptr = nullptr;
        SIZE_T got = 0;
        if (::ReadProcessMemory(process_, info.lpImageName, &name_ptr, sizeof(name_ptr), &got) &&
            got == sizeof(name_ptr) && name_ptr != nullptr) {
            if (info.fUnicode) {
                wchar_t buf[MAX_PATH * 2] = {};
                ::ReadProcessMemory(process_, name_ptr, buf, sizeof(buf) - sizeof(wchar_t), &got);
                if (buf[0] != 0) return buf;
            } else {
                char buf[MAX_PATH * 2] = {};
                ::ReadProcessMemory(process_, name_ptr, buf, sizeof(buf) - 1, &got);
                if (buf[0] != 0) return Widen(buf);
            }
        }
    }
    if (info.hFile != nullptr) {
        wchar_t buf[MAX_PATH * 2] = {};
        const DWORD n = ::GetFinalPathNameByHandleW(info.hFile, buf, MAX_PATH * 2 - 1, FILE_NAME_NORMALIZED);
        if (n > 0 && n < MAX_PATH * 2) {
            std::wstring p(buf, n);
            if (p.rfind(L"\\\\?\\", 0) == 0) p.erase(0, 4);
            return p;
        }
    }
    return {};
}

}  // namespace korvhost
