#include "base/release.h"

#include <windows.h>

namespace korvhost {

std::string ReleaseArchive(unsigned short machine) { return ReleaseFolder(KORV_HOST_VERSION, machine) + ".zip"; }

std::string ReleaseFolder(const std::string& version, unsigned short machine) {
    return "KorvantisLoader-" + version + (machine == IMAGE_FILE_MACHINE_AMD64 ? "-win64" : "-win32");
}

}  // namespace korvhost
