#include "util/os_description.h"
bool GetOsDescription(wchar_t*, std::size_t) { return false; }
