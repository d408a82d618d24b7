#pragma once

#include <string>

// The "FileVersion" text of a file's version resource (first language of its
// translation table), commas turned into full stops. `result` is written only
// on success; each failure writes its own "DAZ: " line to wdebug_out.
bool GetFileVersionString(const std::wstring& path, std::wstring& result);
