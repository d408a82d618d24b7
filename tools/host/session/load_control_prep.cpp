#include "session/load_control_prep.h"

#include <windows.h>

#include "base/console.h"
#include "base/paths.h"
#include "base/text.h"
#include "entry/config_dir.h"
#include "entry/load_control.h"
#include "util/file_version.h"

namespace korvhost {

void PrepareLoadControl(const SessionOptions& options, SessionRecord* rec) {
    const std::wstring ini = LoadControlDir(FolderOf(options.loader), false) + L"\\loadcontrol.ini";
    std::wstring version;
    GetFileVersionString(options.loader, version);
    LoadControlState state = ReadLoadControl(ini, version);
    const std::string where = Narrow(ini);
    if (!state.exists) {
        rec->load_control_text = where + " does not exist yet (the start is allowed)";
    } else if (state.loadcount != 0 && !options.keep_load_control) {
        if (ResetLoadCount(ini)) {
            Out("korvhost: load control: " + where + " had loadcount=" + std::to_string(state.loadcount) +
                "; reset to 0 so that the loader starts (--keep-load-control leaves it)");
        } else {
            Out("korvhost: load control: cannot reset loadcount in " + where + ": " + ErrorText(::GetLastError()));
        }
        state = ReadLoadControl(ini, version);
    }
    if (state.exists) {
        rec->load_control_text = where + " holds version=" + Narrow(state.version) +
                                 " loadcount=" + std::to_string(state.loadcount) + " (loader version " +
                                 (version.empty() ? std::string("unreadable") : Narrow(version)) + ")";
    }
    rec->predicted_refused = !state.allows;
    if (rec->predicted_refused)
        Out("korvhost: load control: " + rec->load_control_text + ": the loader will refuse to start");

    const std::string override_ini = Narrow(FolderOf(options.loader)) + "\\config\\game_config.ini";
    rec->render_server =
        static_cast<int>(::GetPrivateProfileIntA("CONFIG", "render_svr_proc_mode", 0, override_ini.c_str()));
}

}  // namespace korvhost
