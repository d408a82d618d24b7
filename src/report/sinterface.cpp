#include "report/sinterface.h"
sinterface::vextoreport::simple_interface* g_pStatReport = nullptr;
sinterface::sinterface_base::sinterface_base(const char*) {}
sinterface::sinterface_base::~sinterface_base() {}
void DestroyStatReport() { delete g_pStatReport; g_pStatReport = nullptr; }
