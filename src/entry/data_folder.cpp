#include "entry/data_folder.h"
#include "util/paths.h"
std::wstring GetDataFolderW() { return GetModuleDirW(nullptr); }
std::string GetDataFolderA() { return GetModuleDirA(nullptr); }
