#include "launcher/path_room.h"

#include <windows.h>

#include <string>

#include "log/debug_stream.h"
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

bool form_path_w(wchar_t (&buf)[kPathRoom], const wchar_t* folder, const wchar_t* name) {
    if (format_bounded_w(buf, kPathRoom, L"%ls\\%ls", folder, name)) return true;
    wdebug_out << L"DAZ: path longer than 259 characters: " << folder << L"\\" << name << std::endl;
    return false;
}

}  // namespace korv
