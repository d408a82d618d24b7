#include <share.h>

#include <cstdio>

#include "entry/global_factory.h"
#include "util/paths.h"

namespace {

// "<loader folder>\flag"; empty when the loader's folder cannot be read, so
// that nothing lands in the drive root instead.
std::wstring FlagPath(HMODULE module) {
    const std::wstring dir = GetModuleDirW(module);
    return dir.empty() ? std::wstring() : dir + L"\\flag";
}

}  // namespace

void CGlobal_Factory::CreateFlagFile() {
    const std::wstring path = FlagPath(m_hModule);
    if (path.empty()) return;
    // Text mode: the line end becomes CR LF, so the file is "flag\r\n".
    std::FILE* file = ::_wfsopen(path.c_str(), L"w", _SH_DENYNO);
    if (file == nullptr) return;
    std::fputs("flag\n", file);
    std::fflush(file);
    std::fclose(file);
}

void CGlobal_Factory::DeleteFlagFile() {
    const std::wstring path = FlagPath(m_hModule);
    if (path.empty()) return;
    ::DeleteFileW(path.c_str());
}
