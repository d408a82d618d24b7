// The loader's debugger lines, read back with the table they are written from
// (src/log/daz_lines.h): every form of the table reads back as itself with its
// values, texts of no form read as none, and every line real starts write is
// one the reader knows. A line added or changed in the loader without its
// form fails here before korvhost misreads it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "harness/installation.h"
#include "log/daz_lines.h"

using korv::daz::AllLineForms;
using korv::daz::DazLine;
using korv::daz::ParseDazLine;
using korvtest::HostResult;
using korvtest::Installation;

namespace {

// The form with a sample value in place of each conversion; the samples go
// to *values. Texts hold blanks and backslashes, as paths do; one right after
// a backslash of the form is a file name.
std::string Fill(const char* form, std::vector<std::string>* values) {
    std::string line;
    int n = 0;
    for (const char* at = form; *at != '\0'; ++at) {
        if (*at != '%') {
            line += *at;
            continue;
        }
        if (at[1] == '%') {
            line += '%';
            ++at;
            continue;
        }
        ++at;
        while (*at == 'l') ++at;
        std::string value;
        switch (*at) {
            case 'd': value = n % 2 ? "-7" : "42"; break;
            case 'u': value = "4294967295"; break;
            case 'p': value = "0x7ff61a2b0000"; break;
            default:
                // After a backslash the loader writes a file name, before
                // one a folder: the form splits there at the last backslash.
                value = !line.empty() && line.back() == '\\' ? "My Module " + std::to_string(n) + ".dll"
                                                              : "C:\\Games\\My Game " + std::to_string(n) + "\\x.dll";
                break;
        }
        ++n;
        line += value;
        values->push_back(value);
    }
    return line;
}

// Every "DAZ: " line of the run that no form of the table reads.
std::vector<std::string> UnreadLines(const HostResult& r) {
    std::vector<std::string> unknown;
    for (const std::string& line : r.daz())
        if (ParseDazLine(line).form == nullptr) unknown.push_back(line);
    return unknown;
}

}  // namespace

TEST(DazLines, EveryFormReadsBackAsItselfWithItsValues) {
    std::set<std::string> texts;
    for (const auto& f : AllLineForms()) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(texts.insert(f.form).second) << "two forms of one text";
        std::vector<std::string> values;
        const std::string line = Fill(f.form, &values);
        const DazLine read = ParseDazLine(line);
        EXPECT_EQ(read.form, f.form) << line << " read as " << (read.form ? read.form : "nothing");
        EXPECT_EQ(read.values, values) << line;
    }
}

TEST(DazLines, TextsOfNoFormReadAsNone) {
    const char* const texts[] = {
        "",
        "DAZ: ",
        "daz: runModule version is 2",        // letter case is part of the form
        "DAZ: runModule version is two",      // a number where the form has one
        "DAZ: runModule version is ",         // a number with no digit
        "DAZ: runModule version is 2 again",  // text after the form's end
        "DAZ: GetProcAddress daz_HookD3D is", // cut before its value
        "DAZ: load draw module failed.error-2",
        "KORV-PROBE entry",
    };
    for (const char* text : texts) {
        const DazLine read = ParseDazLine(text);
        EXPECT_EQ(read.form, nullptr) << "\"" << text << "\" read as " << read.form;
        EXPECT_TRUE(read.values.empty()) << text;
    }
}

TEST(DazLines, TheValuesOfARealFormAreSplitWhereItsTextSays) {
    const DazLine load = ParseDazLine("DAZ: load draw module my path.dll path C:\\a path\\my path.dll");
    EXPECT_TRUE(load.is(korv::daz::kDrawModuleLoad));
    EXPECT_EQ(load.value(0), "my path.dll");
    EXPECT_EQ(load.value(1), "C:\\a path\\my path.dll");
    EXPECT_EQ(load.value(2), "");

    const DazLine failed = ParseDazLine("DAZ: load draw module failed.error126");
    EXPECT_TRUE(failed.is(korv::daz::kDrawModuleFailed));
    EXPECT_EQ(failed.value(0), "126");

    const DazLine check = ParseDazLine("DAZ: checkConfig module engine.dll result is 0");
    EXPECT_TRUE(check.is(korv::daz::kCheckModuleResult));
    EXPECT_EQ(check.values, (std::vector<std::string>{"engine.dll", "0"}));
}

// Starts that between them write nearly every line the loader has: a full
// run with Common.dll, extension, draw, script and team modules; a draw
// module that is missing; one that lacks an entry point; a check module that
// is not loaded; and the game-version check of League of Legends records.
TEST(DazLines, EveryLineRealStartsWriteIsKnown) {
    struct Case {
        const char* name;
        void (*arrange)(Installation&);
    };
    const Case cases[] = {
        {"full run",
         [](Installation& i) {
             i.place(L"common\\Common.dll", "..\\Common.dll");
             i.place(L"plain\\plain.dll", "ext9.dll");
             i.set_daz("hzhd3d9_ext_dll1", "ext9.dll");
             i.place(L"draw\\draw.dll", "d9draw.dll");
             i.place(L"script\\lua.dll", "lua.dll");
             i.place(L"script\\tolua++.dll", "tolua++.dll");
             i.place(L"team\\team.dll", "team.dll");
             i.set_game("teammodule", "team.dll");
         }},
        {"draw module missing", [](Installation&) {}},
        {"draw module lacks setPipGame", [](Installation& i) { i.place(L"run\\draw_no_setpip.dll", "d9draw.dll"); }},
        {"check module not loaded", [](Installation& i) { i.set_game("checkmodule1", "nosuchgame.exe"); }},
        {"game version check", [](Installation& i) { i.set_game("checkmodule1", "League of Legends.exe"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        c.arrange(inst);
        const HostResult r = inst.run();
        ASSERT_FALSE(r.hung);
        EXPECT_FALSE(r.daz().empty()) << "the loader wrote no line";
        for (const std::string& line : UnreadLines(r)) ADD_FAILURE() << "no form reads: " << line;
    }
}
