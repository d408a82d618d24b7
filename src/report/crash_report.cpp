#include <windows.h>

#include <new>
#include <string>

#include "entry/global_factory.h"
#include "korvantis/module_api.h"
#include "util/file_version.h"
#include "util/paths.h"
#include "log/daz_lines.h"

namespace api = korv::api;

namespace {

// The executable's file name cut before its first ".", then "-VEZ-", then the
// loader's file version (empty when it cannot be read).
std::wstring MakeProductString(const wchar_t* exe_name, const std::wstring& loader_version) {
    std::wstring product = exe_name != nullptr ? exe_name : L"";
    const size_t dot = product.find(L'.');
    if (dot != std::wstring::npos) product.erase(dot);
    product += L"-VEZ-";
    product += loader_version;
    return product;
}

}  // namespace

void CGlobal_Factory::SetupCrashReport() {
    const std::wstring loader_dir = GetModuleDirW(m_hModule);

    std::wstring version;
    wchar_t loader_path[260] = {};
    const DWORD len = ::GetModuleFileNameW(m_hModule, loader_path, 260);
    // A cut path names another file: leave the version empty instead.
    if (len > 0 && len < 260) {
        std::wstring read;
        if (GetModuleVersionString(m_hModule, loader_path, read)) version = read;
    }
    const std::wstring product = MakeProductString(GetModuleNameW(nullptr), version);

    m_pDebugReport.reset(new (std::nothrow) sinterface::debugreport::simple_interface("debug_report.dll"));
    if (m_pDebugReport == nullptr) {
        ::OutputDebugStringA(korv::daz::kOutOfMemoryCrashReport);
        return;
    }
    if (m_pDebugReport->is_loaded() != 1) return;

    int initialized = 0;
    m_pDebugReport->call_api<api::InitializeEx>(&initialized, loader_dir.c_str(), product.c_str());
    if (initialized == 0) return;

    const std::string custom_file = GetModuleDirA(nullptr) + "\\CEGUI.log";
    int ignored = 0;
    m_pDebugReport->call_api<api::AddCustomReportFileA>(&ignored, custom_file.c_str());
    m_pDebugReport->call_api<api::SetProductVerW>(&ignored, product.c_str());
}
