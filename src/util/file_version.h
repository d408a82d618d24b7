#pragma once

#include <windows.h>

#include <string>

// The "FileVersion" text of a file's version resource (first language of its
// translation table), commas turned into full stops. `result` is written only
// on success; each failure writes its own "DAZ: " line to wdebug_out.
bool GetFileVersionString(const std::wstring& path, std::wstring& result);

// The same text for a module loaded in this process, read from its mapped
// image instead of from the file again: reading the file maps it once more
// (twice: size, then data), which is most of what a start costs when it does
// little else. `path` is the module's file: whatever the image cannot answer
// is read from it as above, failure lines included.
bool GetModuleVersionString(HMODULE module, const std::wstring& path, std::wstring& result);
