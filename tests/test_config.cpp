// daz_config.ini and the game configuration file, read into the launcher.
#include <gtest/gtest.h>

#include "harness/debug_capture.h"
#include "harness/files.h"
#include "harness/temp_dir.h"
#include "launcher/launcher.h"
#include "robustness/per_key_games.h"

using namespace korvtest;
using korvrobust::DescribeGame;
using korvrobust::PerKeyGameRecords;

namespace {

using List = std::vector<std::string>;

// A loader folder holding daz_config.ini (when given) and games.ini (when given).
struct Install {
    TempDir dir;
    ZeveVAZOdurever launcher;

    explicit Install(const char* daz_config, const char* games = nullptr) {
        if (daz_config != nullptr) {
            EXPECT_TRUE(WriteTextFile(dir / L"daz_config.ini", daz_config));
        }
        if (games != nullptr) {
            EXPECT_TRUE(WriteTextFile(dir / L"games.ini", games));
        }
        EXPECT_TRUE(launcher.setLoadPath(folder().c_str()));
    }
    std::string folder() const { return Narrow(dir.path()); }
    const DazConfig& config() const { return launcher.dazConfig(); }
};

std::string Numbered(const std::string& key, int from, int to) {
    std::string text;
    for (int n = from; n <= to; ++n) text += key + std::to_string(n) + "=" + key + "v" + std::to_string(n) + "\n";
    return text;
}

List Values(const std::string& key, int count) {
    List values;
    for (int n = 1; n <= count; ++n) values.push_back(key + "v" + std::to_string(n));
    return values;
}

// games.ini with "gamecount" and the given sections.
std::string Games(const std::string& gamecount, const std::string& sections) {
    return "[CONFIG]\ngamecount=" + gamecount + "\n" + sections;
}

const char kDazGames[] = "[hzhcfg]\nziroza=games\n";

}  // namespace

TEST(MainConfig, ReadsEveryKey) {
    Install in(
        "[hzhcfg]\n"
        "hzhd3d8=draw8\nhzhd3d9=draw9\nhzhd3d11=draw11\n"
        "hzhd3d8_ext_dll1=e8a.dll\nhzhd3d9_ext_dll1=e9a.dll\nhzhd3d9_ext_dll2=e9b.dll\n"
        "hzhd3d11_ext_dll1=sub\\e11.dll\n"
        "ziroza=games\nhzhd3dcfg=mode=1;size=2\n"
        "[other]\nhzhd3d8=wrong\n");
    DebugCapture capture;
    ASSERT_EQ(in.launcher.parseConfig(), 1);
    const DazConfig& c = in.config();
    EXPECT_EQ(c.hzhd3d8, "draw8");
    EXPECT_EQ(c.hzhd3d9, "draw9");
    EXPECT_EQ(c.hzhd3d11, "draw11");
    EXPECT_EQ(c.hzhd3d8_ext_dll, List{"e8a.dll"});
    EXPECT_EQ(c.hzhd3d9_ext_dll, (List{"e9a.dll", "e9b.dll"}));
    EXPECT_EQ(c.hzhd3d11_ext_dll, List{"sub\\e11.dll"});
    EXPECT_EQ(c.ziroza, "games");
    EXPECT_EQ(c.hzhd3dcfg, "mode=1;size=2");
    EXPECT_EQ(capture.lines(), List{"DAZ: parseConfig path is " + in.folder() + "\\daz_config.ini"});
}

TEST(MainConfig, NumberedListsRunFromOneWithoutAGapUpToForty) {
    struct Case {
        const char* what;
        std::string keys;
        List d8, d9, d11;
    };
    const Case cases[] = {
        {"gap after two", Numbered("hzhd3d9_ext_dll", 1, 2) + "hzhd3d9_ext_dll4=x\n", {}, Values("hzhd3d9_ext_dll", 2), {}},
        {"empty first value", "hzhd3d11_ext_dll1=\nhzhd3d11_ext_dll2=x\n", {}, {}, {}},
        {"empty value in the middle", "hzhd3d8_ext_dll1=a\nhzhd3d8_ext_dll2=\nhzhd3d8_ext_dll3=c\n", {"a"}, {}, {}},
        {"no first number", "hzhd3d8_ext_dll2=x\n", {}, {}, {}},
        {"41 keys", Numbered("hzhd3d8_ext_dll", 1, 41), Values("hzhd3d8_ext_dll", 40), {}, {}},
        {"each list starts at one",
         "hzhd3d8_ext_dll2=x\n" + Numbered("hzhd3d9_ext_dll", 1, 3) + Numbered("hzhd3d11_ext_dll", 1, 1), {},
         Values("hzhd3d9_ext_dll", 3), Values("hzhd3d11_ext_dll", 1)},
    };
    for (const Case& c : cases) {
        Install in(("[hzhcfg]\n" + c.keys).c_str());
        ASSERT_EQ(in.launcher.parseConfig(), 1) << c.what;
        EXPECT_EQ(in.config().hzhd3d8_ext_dll, c.d8) << c.what;
        EXPECT_EQ(in.config().hzhd3d9_ext_dll, c.d9) << c.what;
        EXPECT_EQ(in.config().hzhd3d11_ext_dll, c.d11) << c.what;
    }
}

TEST(MainConfig, ValuesAreCutAt254AndKeptByteForByte) {
    const std::string long_value(300, 'v');
    // Latin-1 letters in the ANSI code page, passed through untouched.
    const std::string ansi = "caf\xE9 \xC4\xD6\xDC \xDF";
    Install in(("[hzhcfg]\nhzhd3dcfg=" + long_value + "\nhzhd3d9_ext_dll1=" + long_value + "\nhzhd3d8=" + ansi +
                "\nziroza=" + ansi + "\n")
                   .c_str());
    ASSERT_EQ(in.launcher.parseConfig(), 1);
    EXPECT_EQ(in.config().hzhd3dcfg, std::string(254, 'v'));
    EXPECT_EQ(in.config().hzhd3d9_ext_dll, List{std::string(254, 'v')});
    EXPECT_EQ(in.config().hzhd3d8, ansi);
    EXPECT_EQ(in.config().ziroza, ansi);
}

TEST(MainConfig, EmptyFileGivesEmptyConfigAndMissingFileStops) {
    Install empty("");
    ASSERT_EQ(empty.launcher.parseConfig(), 1);
    const DazConfig& c = empty.config();
    EXPECT_TRUE(c.hzhd3d8.empty() && c.hzhd3d9.empty() && c.hzhd3d11.empty() && c.ziroza.empty() &&
                c.hzhd3dcfg.empty());
    EXPECT_TRUE(c.hzhd3d8_ext_dll.empty() && c.hzhd3d9_ext_dll.empty() && c.hzhd3d11_ext_dll.empty());
    // With an empty "ziroza" the game configuration is "\.ini" in the folder.
    DebugCapture capture;
    EXPECT_EQ(empty.launcher.parseGameConfig(), 0);
    EXPECT_EQ(capture.lines(), List{"DAZ: parseGameConfig path is " + empty.folder() + "\\.ini"});

    Install missing(nullptr);
    capture.clear();
    EXPECT_EQ(missing.launcher.parseConfig(), 0);
    EXPECT_EQ(capture.lines(), List{"DAZ: parseConfig path is " + missing.folder() + "\\daz_config.ini"});
}

TEST(MainConfig, PathBeyond259CharactersIsAMissingFileNamedInOneLine) {
    ZeveVAZOdurever launcher;
    const std::string folder = "C:\\" + std::string(250, 'f');
    ASSERT_TRUE(launcher.setLoadPath(folder.c_str()));
    DebugCapture capture;
    EXPECT_EQ(launcher.parseConfig(), 0);
    EXPECT_EQ(capture.lines(), List{"DAZ: path longer than 259 characters: " + folder + "\\daz_config.ini"});

    // A folder that fits, with a game configuration name that makes it too long.
    const std::string name(250, 'g');
    Install in(("[hzhcfg]\nziroza=" + name + "\n").c_str());
    ASSERT_EQ(in.launcher.parseConfig(), 1);
    capture.clear();
    EXPECT_EQ(in.launcher.parseGameConfig(), 0);
    EXPECT_EQ(capture.lines(), List{"DAZ: path longer than 259 characters: " + in.folder() + "\\" + name + ".ini"});
}

TEST(GameConfig, RecordsForActiveSectionsInOrder) {
    Install in(kDazGames, Games("3",
                                "[Game1]\nruntag=x\nrunflag=1\ncheckmodule1=a.exe\ncheckmodule2=b.dll\ntid=t1\n"
                                "tit=Title One\nignoreinput=0\ndrawmodule=auto\nteammodule=team.dll\n"
                                "[Game2]\nrunflag=0\ncheckmodule1=never.exe\n"
                                "[Game3]\nrunflag=5\ncheckmodule1=c.exe\ncheckmodule3=skipped.dll\ntid=t3\n"
                                "ignoreinput=2\ndrawmodule=mydraw.dll\n")
                              .c_str());
    ASSERT_EQ(in.launcher.parseConfig(), 1);
    DebugCapture capture;
    ASSERT_EQ(in.launcher.parseGameConfig(), 1);
    const auto& games = in.launcher.games();
    ASSERT_EQ(games.size(), 2u);
    const GameRecord& g1 = *games[0];
    EXPECT_EQ(g1.runflag, 1u);
    EXPECT_EQ(g1.checkmodule, (List{"a.exe", "b.dll"}));
    EXPECT_EQ(g1.tid, "t1");
    EXPECT_EQ(g1.tit, "Title One");
    EXPECT_FALSE(g1.ignoreinput);
    EXPECT_EQ(g1.drawmodule, "auto");
    EXPECT_EQ(g1.teammodule, "team.dll");
    const GameRecord& g3 = *games[1];
    EXPECT_EQ(g3.runflag, 5u);
    EXPECT_EQ(g3.checkmodule, List{"c.exe"});
    EXPECT_EQ(g3.tid, "t3");
    EXPECT_EQ(g3.tit, "");
    EXPECT_TRUE(g3.ignoreinput);
    EXPECT_EQ(g3.drawmodule, "mydraw.dll");
    EXPECT_EQ(g3.teammodule, "");
    EXPECT_EQ(capture.lines(), (List{"DAZ: parseGameConfig path is " + in.folder() + "\\games.ini",
                                     "DAZ: checkmodule1 name is a.exe", "DAZ: checkmodule2 name is b.dll",
                                     "DAZ: checkmodule1 name is c.exe"}));
}

TEST(GameConfig, SectionOnlyWithRunflagGivesAnEmptyRecord) {
    Install in(kDazGames, Games("1", "[Game1]\nrunflag=1\n").c_str());
    ASSERT_EQ(in.launcher.parseConfig(), 1);
    ASSERT_EQ(in.launcher.parseGameConfig(), 1);
    ASSERT_EQ(in.launcher.games().size(), 1u);
    const GameRecord& g = *in.launcher.games()[0];
    EXPECT_EQ(g.runflag, 1u);
    EXPECT_TRUE(g.checkmodule.empty());
    EXPECT_TRUE(g.tid.empty() && g.tit.empty() && g.drawmodule.empty() && g.teammodule.empty());
    EXPECT_FALSE(g.ignoreinput);
}

TEST(GameConfig, GamecountDecidesHowManySectionsAreRead) {
    const std::string three = "[Game1]\nrunflag=1\ntid=1\n[game2]\nrunflag=1\ntid=2\n[GAME3]\nrunflag=1\ntid=3\n";
    struct Case {
        std::string gamecount;
        std::string sections;
        List tids;
    };
    const Case cases[] = {
        {"1", three, {"1"}},
        {"3", three, {"1", "2", "3"}},
        {"50", three, {"1", "2", "3"}},
        {"2147483647", three + "[Game2000000000]\nrunflag=1\ntid=big\n", {"1", "2", "3", "big"}},
        {"0", three, {}},
        {"", three, {}},
        // Only sections named exactly "Game<n>" count.
        {"9", "[Game01]\nrunflag=1\ntid=x\n[Game 2]\nrunflag=1\ntid=y\n[Game3x]\nrunflag=1\n[Game4]\nrunflag=1\ntid=4\n", {"4"}},
    };
    for (const Case& c : cases) {
        const std::string file = c.gamecount.empty() ? "[CONFIG]\n" + c.sections : Games(c.gamecount, c.sections);
        Install in(kDazGames, file.c_str());
        ASSERT_EQ(in.launcher.parseConfig(), 1);
        ASSERT_EQ(in.launcher.parseGameConfig(), 1) << c.gamecount;
        List tids;
        for (const auto& g : in.launcher.games()) tids.push_back(g->tid);
        EXPECT_EQ(tids, c.tids) << "gamecount " << c.gamecount;
    }
}

TEST(GameConfig, CheckModulesRunFromOneWithoutAGapUpToTen) {
    struct Case {
        std::string keys;
        List modules;
    };
    const Case cases[] = {
        {"checkmodule1=a.dll\ncheckmodule3=c.dll\n", {"a.dll"}},
        {"checkmodule1=\ncheckmodule2=b.dll\n", {}},
        {Numbered("checkmodule", 1, 11), Values("checkmodule", 10)},
    };
    for (const Case& c : cases) {
        Install in(kDazGames, Games("1", "[Game1]\nrunflag=1\n" + c.keys).c_str());
        ASSERT_EQ(in.launcher.parseConfig(), 1);
        DebugCapture capture;
        ASSERT_EQ(in.launcher.parseGameConfig(), 1);
        ASSERT_EQ(in.launcher.games().size(), 1u);
        EXPECT_EQ(in.launcher.games()[0]->checkmodule, c.modules);
        List lines{"DAZ: parseGameConfig path is " + in.folder() + "\\games.ini"};
        for (size_t n = 0; n < c.modules.size(); ++n)
            lines.push_back("DAZ: checkmodule" + std::to_string(n + 1) + " name is " + c.modules[n]);
        EXPECT_EQ(capture.lines(), lines);
    }
}

TEST(GameConfig, TextValuesCutAt254AndKeptByteForByte) {
    const std::string ansi = "Spi\xEBl \xC9\xE9n \xA9";
    Install in(kDazGames, Games("1", "[Game1]\nrunflag=1\ntit=" + std::string(400, 't') + "\ntid=" + ansi +
                                         "\ncheckmodule1=" + ansi + ".exe\n")
                              .c_str());
    ASSERT_EQ(in.launcher.parseConfig(), 1);
    ASSERT_EQ(in.launcher.parseGameConfig(), 1);
    ASSERT_EQ(in.launcher.games().size(), 1u);
    const GameRecord& g = *in.launcher.games()[0];
    EXPECT_EQ(g.tit, std::string(254, 't'));
    EXPECT_EQ(g.tid, ansi);
    EXPECT_EQ(g.checkmodule, List{ansi + ".exe"});
}

TEST(GameConfig, MissingFileStops) {
    Install in(kDazGames);
    ASSERT_EQ(in.launcher.parseConfig(), 1);
    EXPECT_EQ(in.launcher.parseGameConfig(), 0);
    EXPECT_TRUE(in.launcher.games().empty());
}


// The loader reads only the sections the file has, and a section whole where
// it can; the records must be exactly those of reading every "Game%d" key by
// key. Where Wine's answer is part of what the loader is for, it is stated.
TEST(GameConfig, SectionsAreFoundAsKeyByKeyReadingFindsThem) {
    const std::string fullwidth_g = "\xef\xbc\xa7";  // U+FF27, in UTF-8
    const std::string fullwidth_1 = "\xef\xbc\x91";  // U+FF11
    struct Case {
        const char* what;
        std::string gamecount;
        std::string sections;
        std::vector<unsigned> more;  // numbers above 64 whose section the file may have
        std::vector<const char*> tids;  // Wine's answer, where stated
        bool stated;
    };
    const Case cases[] = {
        {"leading zero", "1", "[Game01]\nrunflag=1\ntid=01\n", {}, {}, true},
        {"leading zeros and the real one", "10",
         "[Game01]\nrunflag=1\ntid=01\n[Game001]\nrunflag=1\ntid=001\n[Game1]\nrunflag=1\ntid=1\n", {}, {"1"}, true},
        {"letter case", "3", "[gAmE1]\nrunflag=1\ntid=1\n[GAME2]\nrunflag=1\ntid=2\n[game3]\nrunflag=1\ntid=3\n", {},
         {"1", "2", "3"}, true},
        {"blanks inside the brackets", "3", "[ Game1 ]\nrunflag=1\ntid=1\n[\tGame2\t]\nrunflag=1\ntid=2\n", {}, {}, false},
        {"blanks before the bracket", "2", "  [Game1]\nrunflag=1\ntid=1\n\t[Game2]\nrunflag=1\ntid=2\n", {}, {}, false},
        {"blank inside the name", "2", "[Game 1]\nrunflag=1\ntid=1\n[Ga me2]\nrunflag=1\ntid=2\n", {}, {}, true},
        {"not a number", "5",
         "[Game+1]\nrunflag=1\ntid=+1\n[Game1x]\nrunflag=1\n[Game0]\nrunflag=1\n[Game-0]\nrunflag=1\n[Game]\nrunflag=1\n",
         {}, {}, true},
        {"section twice", "2", "[Game1]\nrunflag=1\ntid=first\n[Game2]\nrunflag=1\n[Game1]\ntid=second\ntit=t\n", {}, {},
         false},
        {"section twice in other case", "1", "[Game1]\nrunflag=0\n[GAME1]\nrunflag=1\ntid=upper\n", {}, {}, false},
        {"huge count", "2147483647",
         "[Game3]\nrunflag=1\ntid=3\n[Game2147483647]\nrunflag=1\ntid=max\n[Game2147483648]\nrunflag=1\ntid=over\n",
         {2147483647u}, {"3", "max"}, true},
        {"count of -1: %d prints the upper half negative", "-1",
         "[Game-1]\nrunflag=1\ntid=minus1\n[Game-2147483648]\nrunflag=1\ntid=min\n[Game2]\nrunflag=1\ntid=2\n",
         {2147483648u, 4294967295u}, {}, false},
        {"characters outside ASCII (UTF-8 file)", "3",
         "[" + fullwidth_g + "ame1]\nrunflag=1\ntid=g\n[Game" + fullwidth_1 + "]\nrunflag=1\ntid=one\n" +
             "[Game3]\nrunflag=1\ntid=3\n",
         {}, {"3"}, true},
    };
    for (const Case& c : cases) {
        const bool utf8 = c.sections.find(fullwidth_g) != std::string::npos;
        Install in(kDazGames, ((utf8 ? "\xef\xbb\xbf" : "") + Games(c.gamecount, c.sections)).c_str());
        ASSERT_EQ(in.launcher.parseConfig(), 1);
        ASSERT_EQ(in.launcher.parseGameConfig(), 1) << c.what;
        List loader;
        List tids;
        for (const auto& g : in.launcher.games()) {
            loader.push_back(DescribeGame(*g));
            tids.push_back(g->tid);
        }
        EXPECT_EQ(loader, PerKeyGameRecords(in.folder() + "\\games.ini", c.more)) << c.what;
        if (c.stated) {
            EXPECT_EQ(tids, List(c.tids.begin(), c.tids.end())) << c.what;
        }
    }
}

// A file whose section names run past 16 million characters cannot give its
// section list whole. Its "Game%d" sections are then read one by one up to
// the count, as the key-by-key reading reads them; a count beyond any
// installation is taken as no game and said so, instead of keeping the game
// waiting for billions of file reads.
TEST(GameConfig, WithoutTheSectionListGameSectionsAreReadOneByOneAndAnAbsurdCountIsNoGame) {
    const std::string games = "[Game1]\nrunflag=1\ntid=1\n[Game2]\nrunflag=0\ntid=2\n[Game3]\nrunflag=1\ntid=3\n";
    // 66 000 names of 256 characters: 16.9 million characters with their NULs.
    std::string filler;
    filler.reserve(66000u * 260u);
    for (int n = 0; n < 66000; ++n) {
        const std::string number = std::to_string(n);
        filler += "[S" + number + std::string(255 - number.size(), 'x') + "]\r\n";
    }
    struct Case {
        const char* gamecount;
        List tids;
        const char* line;  // the loader's line after the path, or null for none
    };
    const Case cases[] = {
        {"3", {"1", "3"}, nullptr},
        {"-1", {}, "DAZ: gamecount 4294967295 too large to read without the section list, no game read"},
        {"4097", {}, "DAZ: gamecount 4097 too large to read without the section list, no game read"},
    };
    for (const Case& c : cases) {
        Install in(kDazGames, (Games(c.gamecount, games) + filler).c_str());
        ASSERT_EQ(in.launcher.parseConfig(), 1);
        DebugCapture capture;
        ASSERT_EQ(in.launcher.parseGameConfig(), 1) << c.gamecount;
        List tids;
        List records;
        for (const auto& g : in.launcher.games()) {
            tids.push_back(g->tid);
            records.push_back(DescribeGame(*g));
        }
        EXPECT_EQ(tids, c.tids) << c.gamecount;
        if (c.line == nullptr) {
            EXPECT_EQ(records, PerKeyGameRecords(in.folder() + "\\games.ini", {})) << c.gamecount;
        }
        List lines{"DAZ: parseGameConfig path is " + in.folder() + "\\games.ini"};
        if (c.line != nullptr) lines.push_back(c.line);
        EXPECT_EQ(capture.lines(), lines) << c.gamecount;
    }
}
