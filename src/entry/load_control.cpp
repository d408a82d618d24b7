#include "entry/load_control.h"

#include <shlwapi.h>

#include <cwchar>
#include <new>

#include "util/file_lock.h"
#include "util/file_version.h"
#include "log/daz_lines.h"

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
                  korv::daz::kLockedAtDecision);

    // The rule's questions answered from the file, the reset written into it.
    class FileFacts final : public LoadControlFacts {
    public:
        FileFacts(CLoadControl& control, HMODULE module) : control_(control), module_(module) {}
        bool Exists() override { return ::PathFileExistsW(control_.m_strIniPath.c_str()) != FALSE; }
        std::wstring StoredVersion() override {
            wchar_t stored[260] = {};
            ::GetPrivateProfileStringW(kSection, kVersionKey, L"", stored, 260, control_.m_strIniPath.c_str());
            return stored;
        }
        std::wstring CurrentVersion() override { return ::CurrentVersion(module_); }
        void ResetCount() override { control_.WriteLoadCount(0); }
        UINT Count() override { return ::GetPrivateProfileIntW(kSection, kCountKey, 0, control_.m_strIniPath.c_str()); }

    private:
        CLoadControl& control_;
        HMODULE module_;
    } facts(*this, module);
    return StartAllowed(facts) ? 1 : 0;
}

BOOL CLoadControl::MarkLoaded(HMODULE module) {
    const DWORD since = ::GetTickCount();
    const korv::FileLock lock(m_strIniPath.c_str(), m_dwLockWaitLeft);
    SpendLockWait(since, lock.busy(),
                  korv::daz::kLockedAtRecord);
    WriteVersion(module);
    return WriteLoadCount(1);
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

bool StartAllowed(LoadControlFacts& facts) {
    if (!facts.Exists()) return true;
    const std::wstring stored = facts.StoredVersion();
    // Exact comparison: a version that differs only in letter case is another version.
    if (!stored.empty() && facts.CurrentVersion() != stored) facts.ResetCount();
    return facts.Count() == 0;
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

    // The rule over what was read; its reset changes only this copy.
    class ReadFacts final : public LoadControlFacts {
    public:
        ReadFacts(const LoadControlState& state, const std::wstring& current) : state_(state), current_(current),
                                                                                count_(state.loadcount) {}
        bool Exists() override { return state_.exists; }
        std::wstring StoredVersion() override { return state_.version; }
        std::wstring CurrentVersion() override { return current_; }
        void ResetCount() override { count_ = 0; }
        UINT Count() override { return count_; }

    private:
        const LoadControlState& state_;
        const std::wstring& current_;
        UINT count_;
    } facts(state, current_version);
    state.allows = StartAllowed(facts);
    return state;
}

bool ResetLoadCount(const std::wstring& ini_path) {
    const korv::FileLock lock(ini_path.c_str());
    if (!::PathFileExistsW(ini_path.c_str())) return true;
    return ::WritePrivateProfileStringW(kSection, kCountKey, L"0", ini_path.c_str()) != FALSE;
}
