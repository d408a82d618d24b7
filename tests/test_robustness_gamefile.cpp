// The game configuration file as people write it by hand, generated from a
// grammar of what such INI files hold, read by the loader and by a plain
// key-by-key reading (tests/robustness/per_key_games.h): the loader reads the
// file's section list and whole sections with one call where it can, and its
// records must be exactly those of reading every key with its own profile
// call. The seed is fixed and printed; a difference names the file's number
// and keeps the file.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "harness/files.h"
#include "harness/temp_dir.h"
#include "launcher/launcher.h"
#include "robustness/seeded.h"
#include "robustness/per_key_games.h"
#include "util/profile_file.h"

using namespace korvtest;
using namespace korvrobust;

namespace {

constexpr std::uint64_t kSeed = 20261213;
constexpr int kFiles = 5000;

// ---- The grammar ---------------------------------------------------------------

std::string Eol(Rng& rng) {
    const std::size_t r = rng.below(100);
    return r < 60 ? "\r\n" : r < 92 ? "\n" : "\r";
}

std::string Blanks(Rng& rng) { return rng.pick({"", "", " ", "\t", "  ", " \t "}); }

// Letter case as people type it.
std::string Cased(Rng& rng, const std::string& word) {
    std::string out = word;
    switch (rng.below(8)) {
        case 0:
            for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            break;
        case 1:
            for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            break;
        case 2:
            for (std::size_t i = 0; i < out.size(); i += 2)
                out[i] = static_cast<char>(out[i] >= 'a' && out[i] <= 'z' ? out[i] - 32 : out[i]);
            break;
        default:
            break;
    }
    return out;
}

std::string GameNumber(Rng& rng) {
    const std::size_t r = rng.below(100);
    if (r < 80) return std::to_string(rng.range(1, 6));
    if (r < 88) return std::to_string(rng.range(7, 70));
    return rng.pick({"0", "01", "007", "-1", "-2147483648", "2147483647", "2147483648", "4294967295", "+1", " 1",
                     "1x", "", "1 2", "65", "100"});
}

std::string SectionName(Rng& rng) {
    const std::size_t r = rng.below(100);
    if (r < 70) return Cased(rng, "Game") + GameNumber(rng);
    if (r < 84) return Cased(rng, "CONFIG");
    if (r < 88) return rng.pick({"Other", "Settings", "Games", "Ga me1", "Game 1", "Gam1"});
    // Outside ASCII: Latin-1, double-byte and UTF-8 bytes, full-width letters
    // and digits (U+FF27, U+FF11), the Kelvin sign that folds to 'k'.
    return rng.pick({"G\xe4me1", "Game1\xe9", "\xef\xbc\xa7" "ame1", "Game\xef\xbc\x91", "\x93\xfa\x96\x7b",
                     "Gam\xc3\xa9" "2", "\xe2\x84\xaa" "ey", "Game\x81" "1"});
}

std::string SectionLine(Rng& rng, const std::string& name) {
    std::string line;
    if (rng.percent(6)) line += Blanks(rng) + " ";
    line += "[";
    if (rng.percent(12)) line += Blanks(rng);
    line += name;
    if (rng.percent(12)) line += Blanks(rng);
    if (rng.percent(97)) line += "]";
    if (rng.percent(6)) line += rng.pick({" ; comment", "x", "\t", " ]", "[x]"});
    return line;
}

std::string Integer(Rng& rng) {
    const std::size_t r = rng.below(100);
    if (r < 55) return rng.pick({"1", "1", "1", "2", "0", "5"});
    return rng.pick({"-1", "07", "0x10", "1e3", " 3", "3x", "+1", "", "4294967295", "99999999999", "\"1\"", "'1'",
                     "1 ", " 1 ", "\t1", "1;c", "0 1", "00", "\xb9", "2147483648"});
}

std::string Count(Rng& rng) {
    const std::size_t r = rng.below(100);
    if (r < 55) return std::to_string(rng.range(0, 8));
    return rng.pick({"0", "-1", "07", "1e3", " 3", "3x", "99999999999", "4294967296", "4294967295", "2147483647",
                     "2147483648", "-2147483648", "", "\"3\"", "3 ; comment", "0x10", "+3", "64", "65", "100"});
}

std::string Letters(Rng& rng, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + rng.below(26));
    return s;
}

std::string Text(Rng& rng) {
    const std::size_t r = rng.below(100);
    if (r < 45) return rng.pick({"a.exe", "game.exe", "b.dll", "Title One", "auto", "draw9.dll", "team.dll", "x"});
    if (r < 52) return "";
    if (r < 58) return rng.pick({"a=b", "==", "x=y=z", "=", "=lead"});
    if (r < 68) {
        return rng.pick({"\"quoted\"", "'single'", "\"half", "half\"", "\"\"", "'", "\"", "'mixed\"", "\" spaced \"",
                         "\"in\"side\"", "''"});
    }
    if (r < 74) return rng.pick({" lead", "trail ", "  both  ", "\ttab\t", "in side"});
    if (r < 82) {
        const std::size_t n = rng.percent(50) ? static_cast<std::size_t>(rng.range(252, 256))
                                               : static_cast<std::size_t>(rng.range(257, 1200));
        return Letters(rng, n);
    }
    if (r < 92) {
        return rng.pick({"caf\xe9", "caf\xc3\xa9", "\x93\xfa\x96\x7b.exe", "\x81", "\xff", "\x81\x40", "Spi\xebl",
                         "\xe2\x84\xaa", "\xef\xbb\xbf" "x"});
    }
    return rng.pick({"a\x01" "b", "a\tb", "x\x7f", "; not a comment", "# hash", "[Game1]"});
}

std::string KeyName(Rng& rng) {
    const std::size_t r = rng.below(100);
    if (r < 14) return "runflag";
    if (r < 40) return "checkmodule" + std::to_string(rng.percent(85) ? rng.range(1, 4) : rng.range(5, 12));
    if (r < 50) return "tid";
    if (r < 60) return "tit";
    if (r < 68) return "ignoreinput";
    if (r < 78) return "drawmodule";
    if (r < 86) return "teammodule";
    return rng.pick({"runtag", "checkmodule", "checkmodule01", "gamecount", "check module1", "tid2", "run flag"});
}

bool IsIntegerKey(const std::string& key) { return key == "runflag" || key == "ignoreinput" || key == "gamecount"; }

// One line inside a section: a key and its value, or what else such files hold.
std::string BodyLine(Rng& rng, bool config) {
    const std::size_t r = rng.below(100);
    if (r < 4) return "";
    if (r < 8) return rng.pick({"; a comment", ";runflag=0", "# hash comment", "#runflag=0", ";tid=commented", "  ;x"});
    if (r < 10) return Cased(rng, rng.pick({"runflag", "tid", "checkmodule1", "junk"}));  // no '='
    if (r < 11) return "long " + Letters(rng, static_cast<std::size_t>(rng.range(1000, 5000)));
    const std::string key = config && rng.percent(60) ? std::string("gamecount") : KeyName(rng);
    std::string line;
    if (rng.percent(8)) line += Blanks(rng);
    line += Cased(rng, key);
    if (rng.percent(10)) line += Blanks(rng);
    line += "=";
    if (rng.percent(10)) line += Blanks(rng);
    line += key == "gamecount" ? Count(rng) : IsIntegerKey(key) ? Integer(rng) : Text(rng);
    return line;
}

// A section likely to be active: "runflag" first, then keys in the order
// people write them.
std::vector<std::string> GameBody(Rng& rng) {
    std::vector<std::string> lines;
    if (rng.percent(85)) lines.push_back(Cased(rng, "runflag") + "=" + (rng.percent(85) ? "1" : Integer(rng)));
    const int checks = rng.range(0, rng.percent(10) ? 11 : 3);
    for (int n = 1; n <= checks; ++n) {
        const int number = rng.percent(8) ? n + 1 : n;
        lines.push_back("checkmodule" + std::to_string(number) + "=" + Text(rng));
    }
    for (const char* key : {"tid", "tit", "ignoreinput", "drawmodule", "teammodule"}) {
        if (rng.percent(45)) lines.push_back(std::string(key) + "=" + (IsIntegerKey(key) ? Integer(rng) : Text(rng)));
    }
    const int extra = rng.range(0, 3);
    for (int i = 0; i < extra; ++i) lines.insert(lines.begin() + static_cast<long>(rng.below(lines.size() + 1)),
                                                 BodyLine(rng, false));
    return lines;
}

enum class Encoding { Ansi, Utf8Bom, Utf16Bom };

struct GameFile {
    std::string bytes;
    std::vector<unsigned> numbers;  // every i whose "Game%d" a section of the file may be
    Encoding encoding = Encoding::Ansi;
};

// Every i whose wsprintfA("Game%d", i) could be the section `name`, read
// generously: blanks around the name, letter case of "game", a sign and
// leading zeros are all allowed; reading an i too many only reads a section
// the file does not have.
void AddNumbers(const std::string& name, std::set<unsigned>* numbers) {
    std::size_t first = name.find_first_not_of(" \t");
    const std::size_t last = name.find_last_not_of(" \t");
    if (first == std::string::npos || last - first + 1 < 5) return;
    if (lstrcmpiA(name.substr(first, 4).c_str(), "game") != 0) return;
    std::size_t at = first + 4;
    const bool negative = name[at] == '-';
    if (name[at] == '-' || name[at] == '+') ++at;
    unsigned long long value = 0;
    bool digits = false;
    for (; at <= last && name[at] >= '0' && name[at] <= '9' && value <= 0xFFFFFFFFull; ++at) {
        value = value * 10 + static_cast<unsigned>(name[at] - '0');
        digits = true;
    }
    if (!digits || value > 0xFFFFFFFFull) return;
    numbers->insert(static_cast<unsigned>(value));
    if (negative) numbers->insert(static_cast<unsigned>(0x100000000ull - value));
}

GameFile Generate(Rng& rng) {
    GameFile file;
    std::set<unsigned> numbers;
    std::vector<std::string> lines;
    // Keys before any section.
    if (rng.percent(8)) lines.push_back(rng.percent(50) ? "gamecount=" + Count(rng) : BodyLine(rng, false));
    const bool config_first = rng.percent(75);
    const bool with_config = rng.percent(94);
    auto config = [&] {
        lines.push_back(SectionLine(rng, Cased(rng, "CONFIG")));
        lines.push_back("gamecount=" + Count(rng));
        if (rng.percent(15)) lines.push_back(BodyLine(rng, true));
    };
    if (with_config && config_first) config();
    const int sections = rng.range(0, rng.percent(10) ? 14 : 6);
    for (int s = 0; s < sections; ++s) {
        const std::string name = rng.percent(70) ? Cased(rng, "Game") + std::to_string(s + 1) : SectionName(rng);
        AddNumbers(name, &numbers);
        lines.push_back(SectionLine(rng, name));
        if (lstrcmpiA(name.c_str(), "CONFIG") == 0 && rng.percent(60)) {
            lines.push_back("gamecount=" + Count(rng));
        } else {
            for (const std::string& line : GameBody(rng)) lines.push_back(line);
        }
        if (rng.percent(6)) lines.emplace_back();
    }
    if (with_config && !config_first) config();
    // A section written twice, as a copy and paste leaves it.
    if (sections > 0 && rng.percent(10)) {
        const std::string name = Cased(rng, "Game") + std::to_string(rng.range(1, sections));
        AddNumbers(name, &numbers);
        lines.push_back(SectionLine(rng, name));
        for (const std::string& line : GameBody(rng)) lines.push_back(line);
    }

    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || rng.percent(80)) text += Eol(rng);
    }
    file.numbers.assign(numbers.begin(), numbers.end());

    const std::size_t r = rng.below(100);
    if (r < 12) {
        file.encoding = Encoding::Utf8Bom;
        file.bytes = "\xef\xbb\xbf" + text;
    } else if (r < 24) {
        // UTF-16 LE with its BOM: the text's bytes as UTF-8 where they are
        // (U+FFFD where not), each character as two bytes.
        file.encoding = Encoding::Utf16Bom;
        const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(n), L'\0');
        if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
        file.bytes = "\xff\xfe";
        for (const wchar_t c : wide) {
            file.bytes += static_cast<char>(c & 0xFF);
            file.bytes += static_cast<char>((c >> 8) & 0xFF);
        }
    } else {
        file.bytes = text;
    }
    return file;
}

// The bytes with line ends and bytes outside printable ASCII escaped, for a
// failure message.
std::string Escaped(const std::string& bytes) {
    std::string out;
    for (const char ch : bytes.substr(0, 4000)) {
        const unsigned char c = static_cast<unsigned char>(ch);
        char hex[8];
        if (c == '\n') {
            out += "\\n\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

TEST(RobustnessGameFile, LoaderReadsEveryGeneratedFileAsTheKeyByKeyReadingDoes) {
    const int files = InputsToRun("KORV_GAMEFILE_FILES", kFiles);
    std::printf("seed %llu, %d of %d files\n", static_cast<unsigned long long>(kSeed), files, kFiles);
    TempDir root;
    Rng rng(kSeed);
    int differences = 0;
    int read_once = 0;  // files the loader reads with one file read
    long records = 0;
    for (int n = 0; n < files; ++n) {
        const GameFile file = Generate(rng);
        // A folder of its own per file: the profile functions keep files they
        // have parsed, by name and time of last write.
        const std::wstring folder = root / (L"f" + std::to_wstring(n));
        ASSERT_TRUE(MakeDirs(folder));
        ASSERT_TRUE(WriteTextFile(folder + L"\\daz_config.ini", "[hzhcfg]\r\nziroza=games\r\n"));
        ASSERT_TRUE(WriteTextFile(folder + L"\\games.ini", file.bytes));

        korv::ProfileFile once;
        if (once.Read(Narrow(folder + L"\\games.ini").c_str())) ++read_once;

        ZeveVAZOdurever launcher;
        ASSERT_TRUE(launcher.setLoadPath(Narrow(folder).c_str()));
        ASSERT_EQ(launcher.parseConfig(), 1);
        ASSERT_EQ(launcher.parseGameConfig(), 1) << "file " << n;
        std::vector<std::string> loader;
        for (const auto& g : launcher.games()) loader.push_back(DescribeGame(*g));
        const std::vector<std::string> reference = PerKeyGameRecords(Narrow(folder + L"\\games.ini"), file.numbers);
        records += static_cast<long>(reference.size());
        if (loader != reference) {
            ++differences;
            // The first few in full; the file stays for a closer look.
            if (differences <= 10) {
                root.keep();
                ADD_FAILURE() << "file " << n << " (" << Narrow(folder) << "\\games.ini) read differently\nloader:    "
                              << ::testing::PrintToString(loader) << "\nkey by key: "
                              << ::testing::PrintToString(reference) << "\nbytes:\n" << Escaped(file.bytes);
            }
            continue;
        }
        RemoveTree(folder);
    }
    EXPECT_EQ(differences, 0);
    std::printf("robustness (game-file differential): %d files (%d read with one file read), %ld records, seed %llu, "
                "differences %d\n",
                files, read_once, records, static_cast<unsigned long long>(kSeed), differences);
}
