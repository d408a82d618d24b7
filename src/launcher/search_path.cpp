#include "launcher/search_path.h"

namespace korv {

bool PutLoaderFolderFirst(std::string& path, const std::string& folder) {
    const std::string entry = folder + "\\";
    if (path.find(entry) != std::string::npos) return false;
    path = entry + ";" + path;
    return true;
}

}  // namespace korv
