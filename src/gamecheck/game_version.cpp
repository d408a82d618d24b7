#include "launcher/launcher.h"
int ZeveVAZOdurever::checkGameVersion() { return 0; }
int ZeveVAZOdurever::getGameVerTest() { return 0; }
