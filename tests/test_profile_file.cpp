// A configuration file read once gives the section list and section texts the
// private-profile functions give, and files it cannot read exactly so are left
// to those functions.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness/files.h"
#include "harness/temp_dir.h"
#include "util/profile_file.h"
#include "util/profile_section.h"

using namespace korvtest;

namespace {

struct Case {
    const char* name;
    std::string bytes;
    bool read_once;
};

const Case kCases[] = {
    {"plain, LF", "[s]\nkey=value\nkey2=two words\n[t]\nother=7\n", true},
    {"plain, CRLF, no line end at the end", "[s]\r\nkey=value\r\n[t]\r\nother=7", true},
    {"letter case", "[S]\nKEY=Value\n[Game1]\nRunFlag=1\n", true},
    {"comments, also before the first section", ";head\n[s]\n;key=commented\nkey=real\n; x = y\n", true},
    {"empty lines", "\n\n[s]\n\nkey=v\n\n\n[t]\n", true},
    {"empty values and '=' in values", "[s]\nkey=\nkey2==\nother=a=b\n", true},
    {"key repeated", "[s]\nkey=first\nkey=second\n", true},
    {"section repeated", "[s]\nkey=one\n[S]\nkey=two\n", true},
    {"quotes and long values stay in the text", "[s]\nkey=\"q\"\nkey2=" + std::string(400, 'x') + "\n", true},
    {"section without keys at the end", "[s]\nkey=1\n[empty]", true},
    {"empty file", "", true},
    {"lone CR", "[s]\rkey=v\r", false},
    {"CR inside a line", "[s]\nkey=a\rb\n", false},
    {"tab", "[s]\nkey=\tv\n", false},
    {"blank before a key", "[s]\n key=v\n", false},
    {"blank around '='", "[s]\nkey = v\n", false},
    {"blank at the end of a value", "[s]\nkey=v \n", false},
    {"blank inside a value", "[s]\nkey=two words\n", true},
    {"blank before a comment", "[s]\n ;c\n", false},
    {"blank after a header", "[s] \nkey=v\n", false},
    {"blank inside the brackets", "[ s]\nkey=v\n", false},
    {"text after the header", "[s] ; c\nkey=v\n", false},
    {"header without ']'", "[s\nkey=v\n", false},
    {"empty section name", "[]\nkey=v\n", false},
    {"key before the first section", "key=v\n[s]\nkey=w\n", false},
    {"line without '='", "[s]\nkey\n", false},
    {"empty key", "[s]\n=v\n", false},
    {"byte outside ASCII", "[s]\nkey=caf\xe9\n", false},
    {"UTF-8 BOM", "\xef\xbb\xbf[s]\nkey=v\n", false},
    {"NUL", std::string("[s]\nkey=a\0b\n", 12), false},
};

std::vector<std::wstring> ApiNames(const std::wstring& path) {
    std::vector<wchar_t> text(1 << 16);
    ::GetPrivateProfileSectionNamesW(text.data(), static_cast<DWORD>(text.size()), path.c_str());
    std::vector<std::wstring> names;
    for (const wchar_t* name = text.data(); *name != L'\0'; name += std::wcslen(name) + 1) names.emplace_back(name);
    return names;
}

// The section's lines as GetPrivateProfileSectionW gives them, comments left
// out (the systems differ on whether they are given).
std::vector<std::wstring> ApiSection(const std::wstring& path, const std::wstring& section) {
    std::vector<wchar_t> text(1 << 16);
    ::GetPrivateProfileSectionW(section.c_str(), text.data(), static_cast<DWORD>(text.size()), path.c_str());
    std::vector<std::wstring> lines;
    for (const wchar_t* line = text.data(); *line != L'\0'; line += std::wcslen(line) + 1)
        if (*line != L';') lines.emplace_back(line);
    return lines;
}

std::vector<std::wstring> Lines(const std::vector<wchar_t>& text) {
    std::vector<std::wstring> lines;
    for (const wchar_t* line = text.data(); *line != L'\0'; line += std::wcslen(line) + 1) lines.emplace_back(line);
    return lines;
}

}  // namespace

TEST(ProfileFile, ReadsOncePlainFilesAsTheProfileFunctionsDo) {
    CaseFiles files;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::wstring file = files.Write(c.bytes);
        ASSERT_FALSE(file.empty());
        korv::ProfileFile profile;
        ASSERT_EQ(c.read_once, profile.Read(Narrow(file).c_str()));
        if (!c.read_once) continue;
        const std::vector<std::wstring> names = ApiNames(file);
        EXPECT_EQ(names, profile.Names());
        for (const std::wstring& name : names) {
            int count = 0;
            const std::string narrow = Narrow(name);
            const std::vector<wchar_t> text = profile.SectionText(narrow.c_str(), &count);
            EXPECT_GE(count, 1);
            // A section written twice is left to the profile functions.
            if (count != 1) continue;
            EXPECT_EQ(ApiSection(file, name), Lines(text)) << narrow;
            // Every key read from the text answers as the profile functions do.
            const korv::ProfileSection section(narrow.c_str(), Narrow(file).c_str(), text);
            for (const char* key : {"key", "key2", "other", "runflag", "absent"}) {
                char expected[256] = {};
                char got[256] = {};
                EXPECT_EQ(::GetPrivateProfileStringA(narrow.c_str(), key, "", expected, 255, Narrow(file).c_str()),
                          section.Text(key, got))
                    << key;
                EXPECT_STREQ(expected, got) << key;
                EXPECT_EQ(::GetPrivateProfileIntA(narrow.c_str(), key, 0, Narrow(file).c_str()), section.Integer(key))
                    << key;
            }
        }
        int count = -1;
        EXPECT_EQ(std::vector<std::wstring>{}, Lines(profile.SectionText("absent", &count)));
        EXPECT_EQ(0, count);
    }
}

TEST(ProfileFile, MissingFileIsNotRead) {
    TempDir dir;
    korv::ProfileFile profile;
    EXPECT_FALSE(profile.Read(Narrow(dir / L"missing.ini").c_str()));
    EXPECT_TRUE(profile.Names().empty());
}
