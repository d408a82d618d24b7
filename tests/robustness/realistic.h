// A realistic installation for runs that repeat one start many times: the
// tools folder with Common.dll, the loader folder with both report libraries,
// three extension modules for Direct3D 9, a game configuration of three games
// of which the third is the test host (found by its module and the title of a
// window the host makes), the draw module, the script libraries and the team
// module.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "harness/files.h"
#include "harness/temp_dir.h"

namespace korvrobust {

struct Realistic {
    std::wstring tools;   // parent folder: Common.dll
    std::wstring folder;  // loader folder
    std::wstring loader() const { return folder + L"\\KorvantisLoader.dll"; }
    std::wstring flag() const { return folder + L"\\flag"; }
    std::wstring loadcontrol() const { return folder + L"\\config\\loadcontrol.ini"; }
    // Host commands that make the game window the configuration looks for.
    static std::vector<std::wstring> game_window() { return {L"window", L"Korv Realistic Game"}; }
};

// `loader_dll` is the loader build to install.
inline Realistic MakeRealistic(const korvtest::TempDir& root, const std::wstring& loader_dll) {
    using korvtest::CopyInto;
    using korvtest::Fixture;
    Realistic r;
    r.tools = root / L"tools";
    r.folder = r.tools + L"\\overlay";
    korvtest::MakeDirs(r.folder + L"\\ext");
    korvtest::MakeDirs(r.folder + L"\\instCRT");
    CopyInto(loader_dll, r.loader());
    CopyInto(Fixture(L"common\\Common.dll"), r.tools + L"\\Common.dll");
    CopyInto(Fixture(L"report\\vexto_report.dll"), r.folder + L"\\vexto_report.dll");
    CopyInto(Fixture(L"report\\debug_report.dll"), r.folder + L"\\debug_report.dll");
    CopyInto(Fixture(L"report\\instCRT\\instCRT.dll"), r.folder + L"\\instCRT\\instCRT.dll");
    CopyInto(Fixture(L"draw\\draw.dll"), r.folder + L"\\draw9.dll");
    CopyInto(Fixture(L"team\\team.dll"), r.folder + L"\\team.dll");
    CopyInto(Fixture(L"script\\lua.dll"), r.folder + L"\\lua.dll");
    CopyInto(Fixture(L"script\\tolua++.dll"), r.folder + L"\\tolua++.dll");
    std::string ext;
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "ext\\overlay_ext" + std::to_string(i) + ".dll";
        CopyInto(Fixture(L"plain\\plain.dll"), r.folder + L"\\" + korvtest::Widen(name));
        ext += "hzhd3d9_ext_dll" + std::to_string(i) + "=" + name + "\r\n";
    }
    korvtest::WriteTextFile(r.folder + L"\\daz_config.ini",
                            "[hzhcfg]\r\nhzhd3d8=draw8\r\nhzhd3d9=draw9\r\nhzhd3d11=draw11\r\n" + ext +
                                "ziroza=games\r\nhzhd3dcfg=overlay=1;pip=1\r\n");
    korvtest::WriteTextFile(r.folder + L"\\games.ini",
                            "[CONFIG]\r\ngamecount=3\r\n"
                            "[Game1]\r\nrunflag=1\r\ncheckmodule1=othergame.exe\r\ncheckmodule2=engine.dll\r\n"
                            "[Game2]\r\nrunflag=1\r\ncheckmodule1=League of Legends.exe\r\n"
                            "[Game3]\r\nrunflag=1\r\ncheckmodule1=korv_testhost.exe\r\ncheckmodule2=kernel32.dll\r\n"
                            "tit=Realistic Game\r\nignoreinput=1\r\ndrawmodule=auto\r\nteammodule=team.dll\r\n");
    return r;
}

}  // namespace korvrobust
