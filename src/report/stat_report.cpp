#include "report/stat_report.h"
#include "entry/global_factory.h"
sinterface::vextoreport::simple_interface* SendNoneLoadReport() { return g_pStatReport; }
void CGlobal_Factory::SendD3dSysEnvReport(int) {}
