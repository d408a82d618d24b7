#include "report/stat_report.h"

#include "korvantis/module_api.h"

void CountStatEvent(sinterface::vextoreport::simple_interface* report, const char* event, int value) {
    if (report == nullptr || report->is_loaded() != 1) return;
    int result = 0;
    report->call(korv::api::VextoCount::name, &result, event, value);
}
