// The file logger on real files: one stamp per line, pending text, closing,
// reopening, binary line ends and the locale switch around the open.
#include <gtest/gtest.h>
#include <windows.h>

#include <clocale>
#include <locale>
#include <memory>
#include <regex>
#include <string>

#include "harness/files.h"
#include "harness/installation.h"
#include "harness/temp_dir.h"
#include "log/file_logger.h"

using namespace korvtest;
using Logger = INC::FILE::basic_logger<char>;

namespace {

const std::regex kStamp(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )");

// Splits a log file into (stamp, text) pieces. Every stamp is checked for its
// exact 22-character form; text is whatever follows up to the next stamp.
std::vector<std::string> Texts(const std::string& bytes) {
    std::vector<std::string> texts;
    size_t pos = 0;
    while (pos < bytes.size()) {
        EXPECT_GE(bytes.size() - pos, 22u) << "cut stamp in: " << bytes;
        if (bytes.size() - pos < 22) break;
        const std::string stamp = bytes.substr(pos, 22);
        EXPECT_TRUE(std::regex_match(stamp, kStamp)) << "not a stamp: [" << stamp << "] in: " << bytes;
        pos += 22;
        size_t next = pos;
        // The next stamp starts right after a line feed.
        while (next < bytes.size() && !(bytes[next] == '[' && next > 0 && bytes[next - 1] == '\n' &&
                                         bytes.size() - next >= 22 &&
                                         std::regex_match(bytes.substr(next, 22), kStamp)))
            ++next;
        texts.push_back(bytes.substr(pos, next - pos));
        pos = next;
    }
    return texts;
}

using Texts_t = std::vector<std::string>;

}  // namespace

TEST(FileLogger, EachLineFeedWritesOneStampedLineAndCloseAddsAFinalStamp) {
    struct Case {
        const char* name;
        void (*write)(Logger&);
        Texts_t while_open;  // after the writes, logger still open
        Texts_t after_close;
    };
    const Case cases[] = {
        {"three insertions, one line",
         [](Logger& l) { l << "abc" << 42 << '\n'; },
         {"abc42\n"},
         {"abc42\n", ""}},
        {"endl acts as a line feed",
         [](Logger& l) { l << "one" << std::endl << "two\n"; },
         {"one\n", "two\n"},
         {"one\n", "two\n", ""}},
        {"flush without a line feed writes nothing",
         [](Logger& l) { l << "held" << std::flush; },
         {},
         {"held"}},
        {"carriage return stays inside the line, no CR added",
         [](Logger& l) { l << "a\rb\nc\n"; },
         {"a\rb\n", "c\n"},
         {"a\rb\n", "c\n", ""}},
        {"nothing written",
         [](Logger&) {},
         {},
         {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::wstring path = dir / L"loader.log";
        auto logger = std::make_unique<Logger>();
        ASSERT_TRUE(logger->open(Narrow(path)));
        c.write(*logger);
        EXPECT_TRUE(logger->good());
        EXPECT_EQ(Texts(ReadTextFile(path)), c.while_open);
        logger.reset();
        const std::string bytes = ReadTextFile(path);
        EXPECT_EQ(Texts(bytes), c.after_close);
        if (c.after_close == Texts_t{""}) {
            EXPECT_EQ(bytes.size(), 22u);
        }
    }
}

TEST(FileLogger, TextBeforeOpenGoesOutAsOneBlockAtTheFirstLineFeedAfterOpen) {
    TempDir dir;
    const std::wstring path = dir / L"loader.log";
    Logger logger;
    logger << "early\nmore";
    ASSERT_TRUE(logger.open(Narrow(path)));
    EXPECT_EQ(ReadTextFile(path), "");  // nothing written on open
    logger << " end\n";
    EXPECT_EQ(Texts(ReadTextFile(path)), (Texts_t{"early\nmore end\n"}));
}

TEST(FileLogger, OpenOfAMissingFolderFailsAndKeepsTextForALaterOpen) {
    TempDir dir;
    const std::wstring path = dir / L"loader.log";
    {
        Logger never;
        EXPECT_FALSE(never.open(Narrow(dir / L"no\\such\\loader.log")));
        never << "lost\n";
    }
    EXPECT_FALSE(FileExists(dir / L"no"));

    auto logger = std::make_unique<Logger>();
    EXPECT_FALSE(logger->open(Narrow(dir / L"missing\\loader.log")));
    *logger << "kept\n";
    EXPECT_TRUE(logger->good());
    ASSERT_TRUE(logger->open(Narrow(path)));
    logger.reset();
    EXPECT_EQ(Texts(ReadTextFile(path)), (Texts_t{"kept\n"}));
}

TEST(FileLogger, SecondOpenClosesTheFirstFileWithThePendingText) {
    TempDir dir;
    const std::wstring first = dir / L"first.log";
    const std::wstring second = dir / L"second.log";
    auto logger = std::make_unique<Logger>();
    ASSERT_TRUE(logger->open(Narrow(first)));
    *logger << "line\npending";
    ASSERT_TRUE(logger->open(Narrow(second)));
    EXPECT_EQ(Texts(ReadTextFile(first)), (Texts_t{"line\n", "pending"}));
    EXPECT_EQ(ReadTextFile(second), "");
    // The first file is closed: it can be deleted now.
    EXPECT_TRUE(::DeleteFileW(first.c_str()));
    *logger << "next\n";
    logger.reset();
    EXPECT_EQ(Texts(ReadTextFile(second)), (Texts_t{"next\n", ""}));
}

TEST(FileLogger, OpenEmptiesAnExistingFileAndSharesItWithOtherWriters) {
    TempDir dir;
    const std::wstring path = dir / L"loader.log";
    ASSERT_TRUE(WriteTextFile(path, "old content that must go\n"));
    Logger logger;
    ASSERT_TRUE(logger.open(Narrow(path)));
    EXPECT_EQ(ReadTextFile(path), "");

    HANDLE other = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE) << "error " << ::GetLastError();
    if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);

    logger << "new\n";
    EXPECT_EQ(Texts(ReadTextFile(path)), (Texts_t{"new\n"}));
}

TEST(FileLogger, OpenNeitherThrowsNorChangesTheGlobalLocale) {
    TempDir dir;
    const std::string before = std::locale().name();
    Logger logger;
    bool opened = false;
    EXPECT_NO_THROW(opened = logger.open(Narrow(dir / L"loader.log")));
    EXPECT_TRUE(opened);
    EXPECT_EQ(std::locale().name(), before);
}

// A C locale other than "C", set the way a game or one of its modules would
// set it; the runtime's name for it, or empty when none can be set here.
constexpr const char* kGameLocale = "German_Germany.1252";

// Making a C++ locale global sets the C runtime's locale too, which the whole
// process shares: the open must leave it exactly as it found it.
TEST(FileLogger, OpenKeepsTheProcessesCLocale) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const char* set = std::setlocale(LC_ALL, kGameLocale);
    ASSERT_NE(set, nullptr) << kGameLocale;
    const std::string game = set;
    ASSERT_NE(game, "C");

    TempDir dir;
    Logger logger;
    EXPECT_TRUE(logger.open(Narrow(dir / L"loader.log")));
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), game);
    std::setlocale(LC_ALL, before.c_str());
}

// The same through the real loader in a host that set its locale before the
// loader was placed: start-up opens the log file.
TEST(FileLogger, LoaderStartKeepsTheHostsCLocale) {
    // Without these the runtime's user locale is "C", which it can build: the
    // switch then really happens (with them it may throw, and nothing switches).
    for (const wchar_t* name : {L"LC_ALL", L"LC_COLLATE", L"LC_CTYPE", L"LC_MONETARY", L"LC_NUMERIC", L"LC_TIME",
                                L"LC_MESSAGES", L"LANG"})
        ::SetEnvironmentVariableW(name, nullptr);
    Installation install;
    const HostResult r = install.run({L"setlocale", Widen(kGameLocale)}, {L"locale"});
    ASSERT_FALSE(r.hung);
    const std::string game = r.value("setlocale");
    ASSERT_NE(game, "(failed)");
    ASSERT_NE(game, "C");
    EXPECT_EQ(r.value("loader"), "1");
    EXPECT_EQ(r.value("locale"), game);
}
