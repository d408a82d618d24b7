#include <share.h>

#include <cstdio>
#include <cwchar>

#include "entry/global_factory.h"

namespace {

constexpr DWORD kPathRoom = 260;

// "<loader folder>\flag" in `path`, formed without the heap: the delete runs
// in the factory's destructor, where a failed allocation would end the
// process and leave the flag behind. False when the loader's path cannot be
// read whole (nothing then lands in the drive root) or the result would not
// fit the room.
bool FlagPath(HMODULE module, wchar_t (&path)[kPathRoom]) {
    const DWORD len = ::GetModuleFileNameW(module, path, kPathRoom);
    if (len == 0 || len >= kPathRoom) return false;
    wchar_t* slash = std::wcsrchr(path, L'\\');
    wchar_t* end = slash != nullptr ? slash : path + len;
    constexpr wchar_t kName[] = L"\\flag";
    if (static_cast<size_t>(end - path) + std::wcslen(kName) >= kPathRoom) return false;
    std::wcscpy(end, kName);
    return true;
}

}  // namespace

void CGlobal_Factory::CreateFlagFile() {
    wchar_t path[kPathRoom] = {};
    if (!FlagPath(m_hModule, path)) return;
    // Text mode: the line end becomes CR LF, so the file is "flag\r\n".
    std::FILE* file = ::_wfsopen(path, L"w", _SH_DENYNO);
    if (file == nullptr) return;
    std::fputs("flag\n", file);
    std::fflush(file);
    std::fclose(file);
}

void CGlobal_Factory::DeleteFlagFile() {
    wchar_t path[kPathRoom] = {};
    if (!FlagPath(m_hModule, path)) return;
    ::DeleteFileW(path);
}
