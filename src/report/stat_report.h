#pragma once

#include "report/sinterface.h"

// Counts one event through "Vexto_Count" when `report` exists and its library
// is loaded; otherwise the event is dropped without a trace.
void CountStatEvent(sinterface::vextoreport::simple_interface* report, const char* event,
                    int value);

// Sends the "none_load_cnt" report (creating the statistics wrapper when it
// does not exist yet) and returns g_pStatReport.
sinterface::vextoreport::simple_interface* SendNoneLoadReport();
