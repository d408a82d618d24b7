#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "korvantis/module_api.h"

namespace korv {
class ProfileSection;
}

// Contents of "daz_config.ini", section "hzhcfg".
struct DazConfig {
    std::vector<std::string> hzhd3d8_ext_dll;
    std::vector<std::string> hzhd3d9_ext_dll;
    std::vector<std::string> hzhd3d11_ext_dll;
    std::string hzhd3d8;
    std::string hzhd3d9;
    std::string hzhd3d11;
    std::string ziroza;
    std::string hzhd3dcfg;
};

// One active "Game%d" section of the game configuration file.
struct GameRecord {
    std::string section;  // "Game1": the section it was read from
    unsigned int runflag = 0;
    bool ignoreinput = false;
    std::vector<std::string> checkmodule;
    std::string tid;
    std::string tit;
    std::string drawmodule;
    std::string teammodule;
};

// The launcher: reads the configuration, recognises the game and loads and
// drives the overlay modules for it.
class ZeveVAZOdurever {
public:
    ZeveVAZOdurever() = default;
    virtual ~ZeveVAZOdurever();

    ZeveVAZOdurever(const ZeveVAZOdurever&) = delete;
    ZeveVAZOdurever& operator=(const ZeveVAZOdurever&) = delete;

    // Runs the start sequence once; 1 when it ran to its end (matched or not).
    int LoadzirOZAModule(const char* loadPath);

    int parseConfig();
    int parseGameConfig();
    int checkConfig(const GameRecord& game);
    int runModule(const GameRecord& game);
    void loadExtDll();
    int checkGameVersion();
    int getGameVerTest();

    HMODULE GetHzhd3dModule() const { return m_hHzhd3dModule; }
    int RestartRenderServer();
    int Release();

    // Read access for the host tool's installation check and for tests.
    const std::vector<std::unique_ptr<GameRecord>>& games() const { return m_vecGames; }
    const DazConfig& dazConfig() const { return m_dazConfig; }
    const char* loadPath() const { return m_szLoadPath; }
    int dxVersion() const { return m_nDxVersion; }
    bool released() const { return m_bReleased != 0; }
    HMODULE teamModule() const { return m_hTeamModule; }
    HMODULE luaModule() const { return m_hLuaModule; }
    HMODULE toluaModule() const { return m_hToluaModule; }
    korv::api::CounterA::fn counterA() const { return m_fnCounterA; }

    // Sets the loader folder without running the start sequence (installation
    // check and tests). False when it does not fit.
    bool setLoadPath(const char* loadPath);

private:
    bool readGameSection(const korv::ProfileSection& section);

    std::vector<std::unique_ptr<GameRecord>> m_vecGames;
    char m_szLoadPath[512] = {};
    DazConfig m_dazConfig;
    int m_nDxVersion = 2;
    korv::api::CounterA::fn m_fnCounterA = nullptr;
    HMODULE m_hHzhd3dModule = nullptr;
    HMODULE m_hTeamModule = nullptr;
    HMODULE m_hLuaModule = nullptr;
    HMODULE m_hToluaModule = nullptr;
    BOOL m_bReleased = 0;
    // Whether this launcher took a load reference of its own on the draw and
    // team module; one found already loaded belongs to another holder.
    bool m_bOwnsHzhd3dModule = false;
    bool m_bOwnsTeamModule = false;
};

// Puts `folder` followed by a backslash in front of the process's "path"
// variable unless it is there already. 0 for an empty folder or a failed write.
int addDllPath(std::string folder);

// EnumWindows callback of game detection; lParam is the title fragment.
BOOL CALLBACK EnumGameWindowProc(HWND hwnd, LPARAM lParam) noexcept;

namespace korv {
// How the callback reads a window's title (ANSI, at most 259 bytes, cleared
// buffer when unreadable). Tests replace it to make the read fail.
using WindowTitleReader = void (*)(HWND hwnd, char (&title)[260]);
extern WindowTitleReader g_read_window_title;
}  // namespace korv
