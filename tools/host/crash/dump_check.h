// Whether a dump another writer made holds what korvhost's own would: the
// game's machine, the system's version, the CodeView record of each module
// that has one. (Wine's dbghelp writes no CodeView records.)
#pragma once

#include <string>

#include "crash/minidump.h"

namespace korvhost {

// Empty when the dump at `path` holds all of it; else the first thing it
// lacks, as a phrase ("no CodeView record for draw.dll").
std::string WhatTheDumpLacks(const std::wstring& path, const SavedState& saved);

}  // namespace korvhost
