#include "korvantis/module_api.h"
#include "report/stat_report.h"

void CountStatEvent(sinterface::vextoreport::simple_interface* report, const char* event, int value) {
    if (report == nullptr || report->is_loaded() != 1) return;
    int result = 0;
    report->call_api<korv::api::VextoCount>(&result, event, value);
}
