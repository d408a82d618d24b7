#pragma once

#include <string>

#include "report/sinterface.h"

// Counts one event through "Vexto_Count" when `report` exists and its library
// is loaded; otherwise the event is dropped without a trace.
void CountStatEvent(sinterface::vextoreport::simple_interface* report, const char* event,
                    int value);

// Sends the "none_load_cnt" report (creating the statistics wrapper when it
// does not exist yet) and returns g_pStatReport.
sinterface::vextoreport::simple_interface* SendNoneLoadReport();

// Sends one report record on a fresh id: "name", "value" and "distinct" = "0",
// then "MakeMd5Code" and "SendReportData". Nothing is sent when the library
// gives no id (0 or no "GetReportDataId" entry); a missing later entry skips
// only its own call.
void SendStatReport(sinterface::vextoreport::simple_interface& report, const char* name,
                    const char* value);

// The "d3d_sys_env" text for Direct3D generation 11 or 9, with the version of
// the runtime file at `runtime_path` ("0.0.0.0" when it has none):
// "d11ver=<version>|system=<OS description>" or "d9ver=...".
std::wstring MakeD3dSysEnvText(int generation, const std::wstring& runtime_path);
