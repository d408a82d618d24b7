#pragma once

#include <windows.h>

#include <string>

// Where the loader runs: module folders, the host executable, module file names.
// Module paths are read into the classic 260-unit room; a folder never ends
// with a backslash. Failures give an empty result or false, never an error.

// Folder of a module (null handle: the host executable). Empty when the module
// path cannot be read or did not fit its room.
std::string GetModuleDirA(HMODULE module);
std::wstring GetModuleDirW(HMODULE module);

// mode 1: an existing folder; mode 2: an existing file or folder.
bool PathExistsW(const wchar_t* path, int mode);

// Fills buffer (at least 260 units) with the host executable's full path.
void CopyExePathW(wchar_t* buffer);

// Each returns its own process-wide buffer, overwritten by the next call of
// the same function.
const wchar_t* GetExeDirW();
const wchar_t* GetExePathW();
// File-name part of a module's path; the whole text when it has no backslash.
const wchar_t* GetModuleNameW(HMODULE module);
