#include <windows.h>

#include <string>

#include "launcher/launcher.h"
#include "launcher/search_path.h"
#include "log/daz_lines.h"
#include "log/debug_stream.h"

namespace {
constexpr std::size_t kMaxVariableChars = 32767;
}  // namespace

int addDllPath(std::string folder) {
    if (folder.empty()) return 0;

    std::string current(32768, '\0');
    DWORD len = ::GetEnvironmentVariableA("path", &current[0], static_cast<DWORD>(current.size()));
    if (len >= current.size()) {
        // Never write back a value we could not read whole: that would drop
        // every entry of the search path.
        current.assign(len, '\0');
        len = ::GetEnvironmentVariableA("path", &current[0], len);
        if (len >= current.size()) return 0;
    }
    current.resize(len);

    korv::daz::WriteLine(debug_out, korv::daz::kSearchPath, current);
    if (korv::PutLoaderFolderFirst(current, folder))
        korv::daz::WriteLine(debug_out, korv::daz::kSearchPathAdded, current);
    // A variable holds at most 32767 characters. A longer value is not
    // passed on: Windows refuses it, and Wine's conversion of it overruns
    // the heap of the game.
    if (current.size() > kMaxVariableChars) return 0;
    return ::SetEnvironmentVariableA("path", current.c_str()) ? 1 : 0;
}
