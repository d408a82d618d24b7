// Where the Windows loader would find a DLL that a module in the game needs
// (the dependency resolver's search, kept apart from its walk).
#pragma once

#include <string>
#include <vector>

#include "dep_resolver.h"

namespace korvhost {

struct Located {
    enum Kind { kApiSet, kLoaded, kKnown, kFile } kind = kFile;
    std::wstring path;      // empty for an API set, and for a KnownDLL whose system folder is not available
    bool system = false;    // the system's own: its imports are taken as sound
};

// Folders in search order, each once, for the "which is not in:" list; the
// system folder is named as not available when there is none.
std::vector<std::wstring> SearchFolders(const SearchContext& context);

// Finds `dll` as the loader would; false when it is in none of the places.
bool LocateDll(const std::string& dll, const SearchContext& context, Located* found);

std::wstring LowerW(std::wstring text);

}  // namespace korvhost
