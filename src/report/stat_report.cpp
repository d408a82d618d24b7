#include "report/stat_report.h"

#include <new>

#include "entry/global_factory.h"
#include "korvantis/module_api.h"
#include "util/file_version.h"
#include "util/os_description.h"
#include "util/strconv.h"
#include "log/daz_lines.h"

namespace api = korv::api;

void SendStatReport(sinterface::vextoreport::simple_interface& report, const char* name,
                    const char* value) {
    int id = 0;
    report.call_api<api::GetReportDataId>(&id);
    if (id == 0) return;
    // The results are not read: each step is independent of the one before.
    int ignored = 0;
    report.call_api<api::AddKeyValueById>(&ignored, id, "name", name);
    report.call_api<api::AddKeyValueById>(&ignored, id, "value", value);
    report.call_api<api::AddKeyValueById>(&ignored, id, "distinct", "0");
    report.call_api<api::MakeMd5Code>(&ignored, id, "innerqzcount");
    report.call_api<api::SendReportData>(&ignored, id);
}

sinterface::vextoreport::simple_interface* SendNoneLoadReport() {
    if (g_pStatReport == nullptr) {
        g_pStatReport = new (std::nothrow) sinterface::vextoreport::simple_interface("vexto_report.dll");
        if (g_pStatReport == nullptr) ::OutputDebugStringA(korv::daz::kOutOfMemoryStatistics);
    }
    if (g_pStatReport == nullptr || g_pStatReport->is_loaded() != 1) return g_pStatReport;
    SendStatReport(*g_pStatReport, "none_load_cnt", "1");
    return g_pStatReport;
}

std::wstring MakeD3dSysEnvText(int generation, const std::wstring& runtime_path) {
    std::wstring text = generation == 11 ? L"d11ver=" : L"d9ver=";
    std::wstring version;
    if (runtime_path.empty() || !GetFileVersionString(runtime_path, version) || version.empty()) {
        version = L"0.0.0.0";
    }
    text += version;
    text += L"|";
    text += L"system=";
    wchar_t os[512] = {};
    GetOsDescription(os, 512);
    os[511] = L'\0';
    text += os;
    return text;
}

void CGlobal_Factory::SendD3dSysEnvReport(int generation) {
    if (generation != 11 && generation != 9) return;
    if (g_pStatReport == nullptr || g_pStatReport->is_loaded() != 1) return;

    // The runtime in the system folder, not the copy the game may have loaded:
    // the report describes the machine. A system folder that does not fit the
    // path room gives no path, and so the version "0.0.0.0".
    wchar_t system_dir[260] = {};
    const UINT len = ::GetSystemDirectoryW(system_dir, 260);
    std::wstring runtime_path;
    if (len > 0 && len < 260) {
        runtime_path = system_dir;
        runtime_path += generation == 11 ? L"\\d3d11.dll" : L"\\d3d9.dll";
    }
    const std::string value = ToNarrowString(MakeD3dSysEnvText(generation, runtime_path), 0);
    SendStatReport(*g_pStatReport, "d3d_sys_env", value.c_str());
}
