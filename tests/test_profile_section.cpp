// A configuration section read whole answers every key exactly as the
// private-profile functions answer it key by key.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "harness/files.h"
#include "harness/temp_dir.h"
#include "util/profile_section.h"

using namespace korvtest;

namespace {

constexpr const char* kKeys[] = {"key", "key2", "other", "absent"};

enum Whole { no, yes, any };

struct Case {
    const char* name;
    std::string bytes;
    Whole whole;
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

std::string Utf16File(const std::wstring& text) {
    std::string bytes = "\xff\xfe";
    for (const wchar_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>((c >> 8) & 0xFF);
    }
    return bytes;
}

std::string ManyKeys() {
    std::string text = "[s]\n";
    for (int i = 0; i < 600; ++i) text += "filler" + std::to_string(i) + "=some value number " + std::to_string(i) + "\n";
    return text + "key=after the filler\nother=42\n";
}

const Case kCases[] = {
    {"plain", "[s]\nkey=value\nkey2=two words\nother=7\n", yes},
    {"letter case of keys and section", "[S]\nKEY=Value\nKey2=x\nOTHER=12\n", yes},
    {"blanks around keys and values", "[s]\n  key =  spaced value  \nkey2\t=\ttabbed\t\nother = 5 \n", any},
    {"quotes", "[s]\nkey=\"quoted\"\nkey2='single'\nother=\"half\n", any},
    {"quote at the end only", "[s]\nkey=abc\"\nkey2=abc'\nother='\n", any},
    {"empty values", "[s]\nkey=\nkey2=\"\"\nother=\n", any},
    {"key without '='", "[s]\nkey\nkey=later\nkey2\nother=3\n", any},
    {"key repeated", "[s]\nkey=\nkey=second\nkey2=first\nkey2=second\nother=1\nother=2\n", yes},
    {"section repeated", "[s]\nkey=one\n[s]\nkey=two\nkey2=only in the second\n", no},
    {"section repeated in other case", "[s]\nkey=one\n[S]\nkey2=two\n", no},
    {"comments", "[s]\n;key=commented\nkey=real\n# other=hash\n;other=9\n", any},
    {"'=' in the value", "[s]\nkey=a=b\nkey2==\nother==4\n", yes},
    {"value of 253 characters", "[s]\nkey=" + Repeat('a', 253) + "\n", yes},
    {"value of 254 characters", "[s]\nkey=" + Repeat('b', 254) + "\n", any},
    {"value of 255 characters", "[s]\nkey=" + Repeat('c', 255) + "\n", any},
    {"value of 300 characters", "[s]\nkey=" + Repeat('d', 300) + "\nkey2=" + Repeat('e', 600) + "\n", any},
    {"value outside ASCII", "[s]\nkey=caf\xe9\nkey2=\x81\x40\nother=\xb2\n", any},
    {"control character in a value", std::string("[s]\nkey=a\x01" "b\nkey2=a\tb\n"), any},
    {"key outside ASCII", "[s]\nk\xe9y=x\nkey=y\n", no},
    // U+212A KELVIN SIGN folds to 'k': the profile functions may take it for "key".
    {"key that folds to ASCII", "\xef\xbb\xbf[s]\n\xe2\x84\xaa" "ey=kelvin\nkey2=x\n", no},
    {"UTF-8 file", "\xef\xbb\xbf[s]\nkey=caf\xc3\xa9\nkey2=plain\nother=8\n", any},
    {"UTF-16 file", Utf16File(L"[s]\nkey=v\nkey2=caf\u00e9\nother=9\n"), any},
    {"integers: sign, prefix, zero", "[s]\nkey=-1\nkey2=0x10\nother=007\n", any},
    {"integers: blanks, trailing text", "[s]\nkey= 7\nkey2=12abc\nother=+5\n", any},
    {"integers: large", "[s]\nkey=4294967295\nkey2=99999999999\nother=999999999\n", any},
    {"section missing", "[t]\nkey=x\n", any},
    {"section name with blanks", "[ s ]\nkey=x\n", any},
    {"no section line", "key=x\nother=1\n", any},
    {"large section", ManyKeys(), yes},
    {"empty file", "", any},
};

void ExpectSameAnswers(const std::string& path, const char* section) {
    const korv::ProfileSection whole(section, path.c_str(),
                                     korv::SectionOccursOnce(korv::ProfileSectionNames(path.c_str()), section));
    for (const char* key : kKeys) {
        SCOPED_TRACE(key);
        char expected[256];
        char got[256];
        std::memset(expected, '*', sizeof(expected));
        std::memset(got, '*', sizeof(got));
        const DWORD expected_length = ::GetPrivateProfileStringA(section, key, "", expected, 255, path.c_str());
        const DWORD got_length = whole.Text(key, got);
        EXPECT_EQ(expected_length, got_length);
        EXPECT_STREQ(expected, got);
        EXPECT_EQ(::GetPrivateProfileIntA(section, key, 0, path.c_str()), whole.Integer(key));
    }
}

TEST(ProfileSection, AnswersLikeTheProfileFunctions) {
    CaseFiles files;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::wstring file = files.Write(c.bytes);
        ASSERT_FALSE(file.empty());
        const std::string path = Narrow(file);
        ExpectSameAnswers(path, "s");
        if (c.whole != any) {
            const korv::ProfileSection section("s", path.c_str(),
                                               korv::SectionOccursOnce(korv::ProfileSectionNames(path.c_str()), "s"));
            EXPECT_EQ(c.whole == yes, section.ReadWhole());
        }
    }
}

TEST(ProfileSection, MissingFileReadsAsEmpty) {
    TempDir dir;
    const std::string path = Narrow(dir / L"missing.ini");
    ExpectSameAnswers(path, "s");
    const korv::ProfileSection section("s", path.c_str(), true);
    char value[256] = "x";
    EXPECT_EQ(0u, section.Text("key", value));
    EXPECT_STREQ("", value);
}

// A path outside ASCII is read key by key, with the same answers.
TEST(ProfileSection, PathOutsideAscii) {
    TempDir dir;
    const std::wstring folder = dir / Widen("caf\xe9");
    ASSERT_TRUE(MakeDirs(folder));
    const std::wstring file = folder + L"\\c.ini";
    ASSERT_TRUE(WriteTextFile(file, "[s]\nkey=value\nother=3\n"));
    const std::string path = Narrow(file);
    ASSERT_EQ(Widen(path), file) << "the test needs a code page that holds the folder name";
    ExpectSameAnswers(path, "s");
    EXPECT_FALSE(korv::ProfileSection("s", path.c_str(), true).ReadWhole());
}

TEST(ProfileSection, SectionNames) {
    TempDir dir;
    const std::wstring file = dir / L"names.ini";
    ASSERT_TRUE(WriteTextFile(file, "[Game1]\na=1\n[CONFIG]\n[game1]\n[Game2]\n"));
    const std::vector<std::string> names = korv::ProfileSectionNames(Narrow(file).c_str());
    EXPECT_EQ((std::vector<std::string>{"Game1", "CONFIG", "game1", "Game2"}), names);
    EXPECT_FALSE(korv::SectionOccursOnce(names, "GAME1"));
    EXPECT_TRUE(korv::SectionOccursOnce(names, "game2"));
    EXPECT_FALSE(korv::SectionOccursOnce(names, "Game3"));
}

}  // namespace
