#include "launcher/launcher.h"
int ZeveVAZOdurever::checkConfig(const GameRecord&) { return 0; }
