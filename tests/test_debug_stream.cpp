// The debugger streams: one OutputDebugString call per finished line, made
// on first use rather than while the library loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/debug_capture.h"
#include "log/debug_stream.h"

using namespace korvtest;

TEST(DebugStream, EachFinishedLineGoesOutWholeAndAlone) {
    struct Case {
        const char* what;
        void (*write)();
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"pieces of one line", [] { debug_out << "DAZ: " << "module " << 42 << " at " << std::string("x") << std::endl; },
         {"DAZ: module 42 at x"}},
        {"two lines in one insertion", [] { debug_out << "DAZ: first\nDAZ: second\n"; }, {"DAZ: first", "DAZ: second"}},
        {"a flush sends nothing", [] { debug_out << "DAZ: held" << std::flush; }, {}},
        {"the held line ends", [] { debug_out << ", then ended" << std::endl; }, {"DAZ: held, then ended"}},
        {"wide stream, narrow and wide text", [] { wdebug_out << "DAZ: " << L"wide " << 7 << std::endl; }, {"DAZ: wide 7"}},
    };
    for (const Case& c : cases) {
        DebugCapture capture;
        c.write();
        EXPECT_EQ(capture.lines(), c.lines) << c.what;
    }
}
