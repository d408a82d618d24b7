#include "launcher/path_room.h"

#include <windows.h>

#include <string>

#include "util/bounded_format.h"

namespace korv {

bool form_path(char (&buf)[kPathRoom], const char* folder, const char* name, const char* suffix) {
    if (format_bounded(buf, kPathRoom, "%s\\%s%s", folder, name, suffix)) return true;
    log_path_too_long(folder, name, suffix);
    return false;
}

void log_path_too_long(const char* folder, const char* name, const char* suffix) {
    const std::string line = std::string("DAZ: path longer than 259 characters: ") + folder + "\\" + name + suffix;
    ::OutputDebugStringA(line.c_str());
}

}  // namespace korv
