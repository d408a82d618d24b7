#include "entry/load_control.h"

#include <shlwapi.h>

#include <cwchar>
#include <new>

#include "util/file_lock.h"
#include "util/file_version.h"

namespace {

CLoadControl* g_pLoadControl = nullptr;

constexpr wchar_t kSection[] = L"loadconfig";
constexpr wchar_t kVersionKey[] = L"version";
constexpr wchar_t kCountKey[] = L"loadcount";

// The module's current file version; empty when it cannot be read.
std::wstring CurrentVersion(HMODULE module) {
    wchar_t path[260] = {};
    const DWORD len = ::GetModuleFileNameW(module, path, 260);
    // A path that filled the whole buffer may have been cut: it names no file.
    if (len == 0 || len >= 260) return std::wstring();
    std::wstring version;
    GetModuleVersionString(module, path, version);
    return version;
}

}  // namespace

CLoadControl* CLoadControl::GetInstance() {
    if (g_pLoadControl == nullptr) g_pLoadControl = new (std::nothrow) CLoadControl();
    return g_pLoadControl;
}

void CLoadControl::DestroyInstance() {
    delete g_pLoadControl;
    g_pLoadControl = nullptr;
}

void CLoadControl::SetConfigDir(const std::wstring& folder) {
    m_strIniPath = folder + L"\\loadcontrol.ini";
    m_dwLockWaitLeft = kStartLockWaitMs;
}

void CLoadControl::SpendLockWait(DWORD since, bool busy, const char* without_lock) {
    const DWORD spent = ::GetTickCount() - since;
    m_dwLockWaitLeft -= spent < m_dwLockWaitLeft ? spent : m_dwLockWaitLeft;
    if (busy) ::OutputDebugStringA(without_lock);
}

// Each step below holds the file's lock while it reads or writes, so that no
// process meets the file half-rewritten by another. The decision and the
// mark that follows it are separate steps: starts stay unserialised. A step
// that cannot have the lock within what is left of the start's budget goes on
// without it, as every start did before the file had a lock.
int CLoadControl::CanLoad(HMODULE module) {
    const DWORD since = ::GetTickCount();
    const korv::FileLock lock(m_strIniPath.c_str(), m_dwLockWaitLeft);
    SpendLockWait(since, lock.busy(),
                  "DAZ: loadcontrol.ini is locked by another process, start decided without the lock");
    if (!::PathFileExistsW(m_strIniPath.c_str())) return 1;
    CheckVersion(module);
    const UINT count = ::GetPrivateProfileIntW(kSection, kCountKey, 0, m_strIniPath.c_str());
    return count == 0 ? 1 : 0;
}

BOOL CLoadControl::MarkLoaded(HMODULE module) {
    const DWORD since = ::GetTickCount();
    const korv::FileLock lock(m_strIniPath.c_str(), m_dwLockWaitLeft);
    SpendLockWait(since, lock.busy(),
                  "DAZ: loadcontrol.ini is locked by another process, start recorded without the lock");
    WriteVersion(module);
    return WriteLoadCount(1);
}

void CLoadControl::CheckVersion(HMODULE module) {
    wchar_t stored[260] = {};
    ::GetPrivateProfileStringW(kSection, kVersionKey, L"", stored, 260, m_strIniPath.c_str());
    if (stored[0] == L'\0') return;
    // Exact comparison: a version that differs only in letter case is another version.
    if (CurrentVersion(module) != stored) WriteLoadCount(0);
}

void CLoadControl::WriteVersion(HMODULE module) {
    const std::wstring version = CurrentVersion(module);
    ::WritePrivateProfileStringW(kSection, kVersionKey, version.c_str(), m_strIniPath.c_str());
}

BOOL CLoadControl::WriteLoadCount(int value) {
    wchar_t text[128] = {};
    std::swprintf(text, 128, L"%d", value);
    return ::WritePrivateProfileStringW(kSection, kCountKey, text, m_strIniPath.c_str());
}

LoadControlState ReadLoadControl(const std::wstring& ini_path, const std::wstring& current_version) {
    LoadControlState state;
    const korv::FileLock lock(ini_path.c_str());
    state.exists = ::PathFileExistsW(ini_path.c_str()) != FALSE;
    if (!state.exists) return state;
    wchar_t stored[260] = {};
    ::GetPrivateProfileStringW(kSection, kVersionKey, L"", stored, 260, ini_path.c_str());
    state.version = stored;
    state.loadcount = ::GetPrivateProfileIntW(kSection, kCountKey, 0, ini_path.c_str());
    // The same steps as CanLoad: a stored version that differs resets the count.
    const bool version_changed = !state.version.empty() && state.version != current_version;
    state.allows = version_changed || state.loadcount == 0;
    return state;
}

bool ResetLoadCount(const std::wstring& ini_path) {
    const korv::FileLock lock(ini_path.c_str());
    if (!::PathFileExistsW(ini_path.c_str())) return true;
    return ::WritePrivateProfileStringW(kSection, kCountKey, L"0", ini_path.c_str()) != FALSE;
}
