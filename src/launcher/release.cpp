#include "launcher/launcher.h"
int ZeveVAZOdurever::RestartRenderServer() { return 0; }
int ZeveVAZOdurever::Release() { return 0; }
