// Allocation-failure sweep: a game close to its address-space limit can fail
// any allocation the loader makes. The test build of the loader
// (robustness/alloc_fail_shim.cpp) fails the Nth allocation of its session;
// one realistic session (attach, the exports, detach) is run for every N from
// the first allocation to one past the last. Sessions run one after another
// in a host process that has made one full session first (the modules the
// loader leaves for good are then in place, as in every later session); a
// session that leaves the process otherwise ends that host, and the next
// starts afresh. For every N:
//   - LoadLibrary returns, nothing faults or hangs, the unload is clean;
//   - loadcontrol.ini is untouched (missing) or holds both keys, well formed;
//     the flag file exists only while the loader is in, and as "flag" CR LF;
//     loader.log holds only stamps;
//   - no module is left that the full session frees, and none the host
//     loaded itself is taken away;
//   - a session that behaves otherwise than the full one (the modules'
//     calls, the statistics, the flag, load control, the exports' results)
//     says so with a "DAZ: out of memory" line (or the version reader's own
//     failure line), or leaves the loader idle: nothing loaded, no flag, the
//     exports answering 0.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "harness/child_host.h"
#include "harness/files.h"
#include "harness/temp_dir.h"
#include "robustness/realistic.h"
#include "robustness/run_check.h"

using namespace korvtest;
using namespace korvrobust;

namespace {

std::wstring AllocFailLoader() { return TestBin() + L"\\loader-allocfail\\KorvantisLoader.dll"; }

std::set<std::string> Split(const std::string& list) {
    std::set<std::string> out;
    std::size_t start = 0;
    while (start < list.size()) {
        const std::size_t end = std::min(list.find('|', start), list.size());
        out.insert(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The values of every "<key> = <value>" line, in order.
std::vector<std::string> Values(const HostResult& r, const std::string& key) {
    std::vector<std::string> found;
    const std::string prefix = key + " = ";
    for (const auto& line : r.out)
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    return found;
}

// The loader's own line for a stop, or the version reader's line for a block
// it could not allocate (the version then counts as unreadable, and load
// control stores it empty, as for a module without one).
bool OutOfMemoryReported(const HostResult& r) {
    for (const auto& line : r.daz())
        if (line.rfind("DAZ: out of memory", 0) == 0 || line == "DAZ: lpData is NULL") return true;
    return false;
}

// One session's output, between its "session <n>" and "session-end <n>".
struct Block {
    long n = 0;
    bool complete = false;
    HostResult host;
};

std::vector<Block> SplitSessions(const HostResult& r) {
    std::vector<Block> blocks;
    for (const auto& line : r.out) {
        if (line.rfind("session ", 0) == 0) {
            blocks.emplace_back();
            blocks.back().n = std::stol(line.substr(8));
        } else if (line.rfind("session-end ", 0) == 0 && !blocks.empty()) {
            blocks.back().complete = true;
        } else if (!blocks.empty()) {
            blocks.back().host.out.push_back(line);
        }
    }
    return blocks;
}

struct SweepFigures {
    long injected = 0, crashes = 0, hangs = 0, damaged = 0, leaked = 0, silent = 0, stopped = 0;
};

class Sweep {
public:
    Sweep() : install_(MakeRealistic(root_, AllocFailLoader())), journal_(root_ / L"journal.txt") {}

    // Runs a host: one full session (its "0" block), one more as the
    // reference, then sessions `from` to `to`.
    HostResult run(long from, long to) {
        const std::vector<std::wstring> body = {
            L"setenv", L"KORV_ALLOC_FAIL_AT", L"{N}", L"delete", install_.loadcontrol(), L"delete", journal_,
            L"snapshot", L"before", L"loader", install_.loader(), L"alloc-count", L"attach", L"read", install_.flag(),
            L"call", L"GetHzhd3dModule", L"call", L"RestartHook", L"call", L"Destroy", L"alloc-count", L"calls",
            L"free", L"env", L"KORV_ALLOC_TOTAL", L"handle", install_.loader(), L"snapshot", L"after", L"read",
            install_.flag(), L"read", install_.loadcontrol(), L"read", journal_, L"read", Log(), L"check-modules"};
        std::vector<std::wstring> args = {L"guard", L"setenv", L"KORV_JOURNAL", journal_};
        for (const auto& a : Realistic::game_window()) args.push_back(a);
        auto repeat = [&](long a, long b) {
            args.insert(args.end(), {L"repeat", std::to_wstring(a), std::to_wstring(b), std::to_wstring(body.size())});
            args.insert(args.end(), body.begin(), body.end());
        };
        repeat(0, 0);
        args.push_back(L"mark-modules");
        repeat(0, 0);
        if (from <= to) repeat(from, to);
        // Guard: generous for a batch of sessions; a hang still ends the host.
        return RunHost(args, HostExe(), L"", 900000);
    }

    // The problems of session `b` against the reference session `ref`.
    std::vector<std::string> check(const Block& b, const Block& ref, SweepFigures& f) const {
        const HostResult& h = b.host;
        std::vector<std::string> found;
        for (const auto& line : h.out)
            if (line.rfind("EXC: ", 0) == 0 || line.rfind("CRASH: ", 0) == 0) found.push_back(line);
        if (h.value("loader") != "1") found.push_back("LoadLibrary: " + h.value("loader"));
        if (h.value("free") != "1" || h.value("handle " + Narrow(install_.loader())) != "0")
            found.push_back("unclean unload");
        if (!found.empty()) ++f.crashes;

        const std::vector<std::string> flag = Values(h, "read " + Narrow(install_.flag()));
        const std::string lc = h.value("read " + Narrow(install_.loadcontrol()));
        const std::string log = h.value("read " + Narrow(Log()));
        const std::string lc_full = "[loadconfig]\\r\\nversion=" + LoaderVersion() + "\\r\\nloadcount=1\\r\\n";
        const std::string lc_unread = "[loadconfig]\\r\\nversion=\\r\\nloadcount=1\\r\\n";
        const bool damaged = flag.size() != 2 || (flag[0] != "missing" && flag[0] != "flag\\r\\n") ||
                             flag[1] != "missing" || (lc != "missing" && lc != lc_full && !(lc == lc_unread && OutOfMemoryReported(h))) ||
                             (log != "missing" && !LogIsStamps(log));
        if (damaged) {
            ++f.damaged;
            found.push_back("files damaged: loadcontrol.ini " + lc + ", flag " + ::testing::PrintToString(flag) +
                            ", loader.log " + log);
        }

        const std::set<std::string> after = Split(h.value("modules after"));
        const std::set<std::string> ref_after = Split(ref.host.value("modules after"));
        bool leaked = false;
        for (const auto& m : after)
            if (!ref_after.count(m)) {
                leaked = true;
                found.push_back("left loaded: " + m);
            }
        for (const auto& m : Split(h.value("modules before")))
            if (!after.count(m)) {
                leaked = true;
                found.push_back("freed although the loader does not own it: " + m);
            }
        f.leaked += leaked ? 1 : 0;

        const bool reported = OutOfMemoryReported(h);
        f.stopped += reported ? 1 : 0;
        // Idle: the loader did nothing at all, as after a start-up that
        // stopped at its log file.
        const bool idle = h.value("read " + Narrow(journal_)) == "missing" && flag.front() == "missing" &&
                          h.value("call GetHzhd3dModule") == "0";
        if (Signature(h) != Signature(ref.host) && !reported && !idle) {
            ++f.silent;
            found.push_back("behaved otherwise without a line:\n" + Signature(h) + "\nexpected:\n" + Signature(ref.host));
        }
        return found;
    }

    // What the session did: the modules' and the statistics library's calls,
    // the flag, load control and the exports' results.
    std::string Signature(const HostResult& h) const {
        return "journal " + h.value("read " + Narrow(journal_)) + "\nflag " +
               Values(h, "read " + Narrow(install_.flag())).front() + "\nloadcontrol " +
               h.value("read " + Narrow(install_.loadcontrol())) + "\nGetHzhd3dModule " +
               (h.value("call GetHzhd3dModule") != "0" ? "1" : "0") + "\nRestartHook " +
               h.value("call RestartHook") + "\nDestroy " + h.value("call Destroy");
    }

private:
    static std::wstring Log() { return DataFolder() + L"\\loader.log"; }

    TempDir root_;
    Realistic install_;
    std::wstring journal_;
};

}  // namespace

TEST(RobustnessAlloc, EveryFailedAllocationOfASessionIsSurvivedAndSeen) {
    constexpr long kBatch = 400;  // sessions per host at most
    Sweep sweep;

    // The full session fixes the count and what a session does.
    const HostResult first = sweep.run(1, 0);
    std::vector<Block> blocks = SplitSessions(first);
    ASSERT_EQ(blocks.size(), 2u) << ::testing::PrintToString(first.out);
    const Block& full = blocks[1];
    ASSERT_TRUE(full.complete) << ::testing::PrintToString(first.out);
    ASSERT_FALSE(OutOfMemoryReported(full.host));
    const std::string signature = sweep.Signature(full.host);
    ASSERT_NE(signature.find("draw9.dll|daz_HookD3D|overlay=1;pip=1"), std::string::npos) << signature;
    ASSERT_NE(signature.find("Destroy 1"), std::string::npos) << signature;
    const long attach = std::stol("0" + full.host.value("alloc-count attach"));
    const long calls = std::stol("0" + full.host.value("alloc-count calls"));
    const long total = std::stol("0" + full.host.value("env KORV_ALLOC_TOTAL"));
    ASSERT_GT(attach, 0);
    ASSERT_GE(total, calls);

    // Every allocation, and one past the last (which fails nothing).
    SweepFigures f;
    int reported = 0;
    long hosts = 0;
    for (long next = 1; next <= total + 1;) {
        const HostResult r = sweep.run(next, std::min(total + 1, next + kBatch - 1));
        ++hosts;
        blocks = SplitSessions(r);
        const Block* ref = blocks.size() >= 2 && blocks[1].complete ? &blocks[1] : nullptr;
        ASSERT_NE(ref, nullptr) << "the reference session did not complete\n" << ::testing::PrintToString(r.out);
        long last = next - 1;
        for (std::size_t i = 2; i < blocks.size(); ++i) {
            const Block& b = blocks[i];
            std::vector<std::string> found;
            if (b.complete) {
                found = sweep.check(b, *ref, f);
            } else if (r.hung) {
                ++f.hangs;
                found.push_back("hung");
            } else {
                ++f.crashes;
                found.push_back("the host ended inside the session (exit " + std::to_string(r.exit_code) + ")");
            }
            ++f.injected;
            last = b.n;
            if (!found.empty() && ++reported <= 20) {
                std::string text = "allocation " + std::to_string(b.n) + ":";
                for (const auto& p : found) text += "\n  " + p;
                if (reported <= 3)
                    for (const auto& line : b.host.out) text += "\n    | " + line;
                ADD_FAILURE() << text;
            }
        }
        // A host that died before its first session would never get further.
        if (last < next) {
            ADD_FAILURE() << "no session ran from " << next << "\n" << ::testing::PrintToString(r.out);
            ++f.crashes;
            ++f.injected;
            last = next;
        }
        next = last + 1;
    }
    EXPECT_EQ(f.injected, total + 1);
    EXPECT_EQ(f.crashes, 0);
    EXPECT_EQ(f.hangs, 0);
    EXPECT_EQ(f.damaged, 0);
    EXPECT_EQ(f.leaked, 0);
    EXPECT_EQ(f.silent, 0);
    std::printf("robustness (allocation failures): injected %ld (attach %ld, exports %ld, detach %ld, 1 past the "
                "last) in %ld hosts, crashes %ld, hangs %ld, files damaged %ld, modules leaked %ld, silent "
                "changes %ld, stops reported %ld\n",
                f.injected, attach, calls - attach, total - calls, hosts, f.crashes, f.hangs, f.damaged, f.leaked,
                f.silent, f.stopped);
}
