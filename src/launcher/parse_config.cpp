#include "launcher/launcher.h"
int ZeveVAZOdurever::parseConfig() { return 0; }
