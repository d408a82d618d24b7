#include "launcher/launcher.h"
int ZeveVAZOdurever::parseGameConfig() { return 0; }
