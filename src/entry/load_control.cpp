#include "entry/load_control.h"
#include <new>
namespace { CLoadControl* g_instance = nullptr; }
CLoadControl* CLoadControl::GetInstance() {
    if (g_instance == nullptr) g_instance = new (std::nothrow) CLoadControl();
    return g_instance;
}
void CLoadControl::DestroyInstance() { delete g_instance; g_instance = nullptr; }
void CLoadControl::SetConfigDir(const std::wstring& folder) { m_strIniPath = folder + L"\\loadcontrol.ini"; }
int CLoadControl::CanLoad(HMODULE) { return 1; }
BOOL CLoadControl::MarkLoaded(HMODULE) { return TRUE; }
