#include "launcher/path_room.h"

#include <windows.h>

#include <string>

#include "log/debug_stream.h"
#include "util/bounded_format.h"
#include "log/daz_lines.h"

namespace korv {

bool form_path(char (&buf)[kPathRoom], const char* folder, const char* name, const char* suffix) {
    if (format_bounded(buf, kPathRoom, "%s\\%s%s", folder, name, suffix)) return true;
    log_path_too_long(folder, name, suffix);
    return false;
}

void log_path_too_long(const char* folder, const char* name, const char* suffix) {
    const std::string path = std::string(folder) + "\\" + name + suffix;
    daz::WriteLine(debug_out, daz::kPathTooLong, path);
}

bool form_path_w(wchar_t (&buf)[kPathRoom], const wchar_t* folder, const wchar_t* name) {
    if (format_bounded_w(buf, kPathRoom, L"%ls\\%ls", folder, name)) return true;
    daz::WriteLine(wdebug_out, daz::kPathTooLong, std::wstring(folder) + L"\\" + name);
    return false;
}

}  // namespace korv
