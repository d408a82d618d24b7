#pragma once

#include <windows.h>

#include <string>

// The "FileVersion" text of a file's version resource (first language of its
// translation table), commas turned into full stops. `result` is written only
// on success; each failure writes its own "DAZ: " line to wdebug_out.
bool GetFileVersionString(const std::wstring& path, std::wstring& result);

// The same for the file of a loaded module. False, with no line, when the
// module's path fills the 260 characters it is read into: it may have been
// cut, and would name another file.
bool GetModuleVersionString(HMODULE module, std::wstring& result);
