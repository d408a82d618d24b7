#include "launcher/launcher.h"
void ZeveVAZOdurever::loadExtDll() {}
