// The release's own file hashes. Each release archive for a machine carries
// KorvantisLoader-<version>-<win32|win64>.sha256 (sha256sum's format: one
// "<hash>  <path>" line for every other file of the archive), and the
// installation keeps it beside the loader and korvhost. check compares the
// installed KorvantisLoader.dll and korvhost itself with it: a changed byte
// shows whether or not the files are signed.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "check/check_rules.h"

namespace korvhost {

// SHA-256 of a file's bytes in lower-case hex. False when it cannot be read;
// *error is then the Win32 error.
bool Sha256OfFile(const std::wstring& path, std::string* hex, DWORD* error);

// The list's name for a release: "KorvantisLoader-2.0.5.17-win64.sha256".
std::string ReleaseListName(const std::string& version, WORD machine);

// The hash a list gives for `name` (a path inside the archive, '/' or '\'
// and letter case ignored); empty when the list has no such line.
std::string ListedHash(const std::string& list_text, const std::string& name);

// Prints one line for the loader and one for korvhost (matches, or why not
// compared) and adds a finding for each that differs from its release's list.
// The list is looked for beside the file first, then in the other folder.
void CompareReleaseFiles(const std::wstring& loader_path, Findings* f);

}  // namespace korvhost
