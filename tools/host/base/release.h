// The names korvhost gives the user for what this release ships.
#pragma once

#include <string>

namespace korvhost {

// The release archive that holds korvhost and the loader for a machine.
std::string ReleaseArchive(unsigned short machine);
// The folder that archive unpacks into, for a given version:
// "KorvantisLoader-<version>-win32" or "-win64".
std::string ReleaseFolder(const std::string& version, unsigned short machine);

}  // namespace korvhost
