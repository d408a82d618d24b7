#include "util/file_version.h"
bool GetFileVersionString(const std::wstring&, std::wstring&) { return false; }
