// Paths of files and folders on this machine, and the tests korvhost makes
// of them.
#pragma once

#include <string>

namespace korvhost {

std::wstring FullPath(const std::wstring& path);
std::wstring FileName(const std::wstring& path);
// The folder part of `path` (behind its last \ or /); empty when it has none.
std::wstring FolderOf(const std::wstring& path);
// The same file name, letter case ignored as the file system ignores it.
bool SamePath(const std::wstring& a, const std::wstring& b);
bool FileExists(const std::wstring& path);
// Whether the file opens for reading while others read, write or delete it
// (as a game's load opens a module); false leaves the reason in GetLastError.
// A writer that holds it open without sharing makes it false.
bool OpensForReading(const std::wstring& path);
bool FolderExists(const std::wstring& path);

// The Windows folder (GetWindowsDirectory); empty when it cannot be had.
std::wstring WindowsFolder();
// `path` names something inside `folder` (at any depth), letter case
// ignored: "C:\Windows\System32\x.dll" is in "C:\Windows", while
// "C:\Windows.old\x.dll" is not. False for an empty folder.
bool InFolder(const std::wstring& path, const std::wstring& folder);

}  // namespace korvhost
