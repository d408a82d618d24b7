#include "base/release.h"

#include <windows.h>

namespace korvhost {

std::string ReleaseArchive(unsigned short machine) {
    return std::string("KorvantisLoader-") + KORV_HOST_VERSION +
           (machine == IMAGE_FILE_MACHINE_AMD64 ? "-win64.zip" : "-win32.zip");
}

}  // namespace korvhost
