#pragma once

#include <windows.h>

#include <string>

#include "launcher/path_room.h"
#include "util/bounded_format.h"

namespace korv {

// A module path "<folder>\<name>" in the launcher's 260-character room. The
// whole text is kept for the log lines; a path that does not fit is never cut
// (a cut path names another file) and its load fails like a missing file.
struct ModulePath {
    char buf[kPathRoom] = {};
    std::string folder;
    std::string name;
    std::string text;
    bool fits = false;

    ModulePath(const char* folder_, const char* name_)
        : folder(folder_),
          name(name_),
          text(folder + "\\" + name),
          fits(format_bounded(buf, sizeof(buf), "%s\\%s", folder_, name_)) {}

    // LoadLibraryA of the path. On failure *error gets GetLastError's code, or
    // ERROR_FILENAME_EXCED_RANGE (after one log line) when the path has no room.
    HMODULE load(DWORD* error) const {
        if (!fits) {
            log_path_too_long(folder.c_str(), name.c_str());
            *error = ERROR_FILENAME_EXCED_RANGE;
            return nullptr;
        }
        HMODULE module = ::LoadLibraryA(buf);
        *error = module != nullptr ? ERROR_SUCCESS : ::GetLastError();
        return module;
    }
};

}  // namespace korv
