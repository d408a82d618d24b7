#include "launcher/launcher.h"
int addDllPath(std::string) { return 0; }
