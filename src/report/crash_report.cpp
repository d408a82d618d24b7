#include "entry/global_factory.h"
void CGlobal_Factory::SetupCrashReport() {}
