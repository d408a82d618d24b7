#include "entry/global_factory.h"
void CGlobal_Factory::CreateFlagFile() {}
void CGlobal_Factory::DeleteFlagFile() {}
