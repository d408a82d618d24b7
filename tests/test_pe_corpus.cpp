// korvhost's PE reader and dependency resolver on a generated corpus of
// damaged modules: the project's own modules and fixtures, truncated, with
// header and table bytes flipped, fields set to extremes, imports and
// forwarders turned into cycles. Every file must end in a result or a finding:
// a crash fails the test (a handler names the file first), a hang is ended
// by the watchdog, which names the file and ends the process. The figures are the test's last line.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "deps/dep_resolver.h"
#include "harness/child_host.h"
#include "harness/files.h"
#include "harness/temp_dir.h"
#include "korvhost_testing.h"
#include "pe/pe_file.h"
#include "pe/pe_imports.h"

using korvtest::CopyInto;
using korvtest::Fixture;
using korvtest::Narrow;

namespace {

constexpr std::uint32_t kSeed = 0x4B505243;   // fixed: the same corpus on every run and stage
constexpr int kDefaultFiles = 10240;
constexpr DWORD kHangSeconds = 300;           // for one file: generous even under emulation

// What the file in hand is, for the crash filter and the watchdog.
volatile LONG g_index = -1;
volatile LONG g_progress = 0;
char g_what[256] = "";

HANDLE g_done = nullptr;

// Notes the file a fault happened on before whoever handles it (GoogleTest
// turns it into a failure; without it the process ends).
LONG WINAPI OnFault(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if (code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_STACK_OVERFLOW || code == EXCEPTION_INT_DIVIDE_BY_ZERO ||
        code == EXCEPTION_ILLEGAL_INSTRUCTION || code == EXCEPTION_ARRAY_BOUNDS_EXCEEDED) {
        std::fprintf(stderr, "CRASH (exception %08lx) on corpus file %ld: %s\n", static_cast<unsigned long>(code),
                     g_index, g_what);
        std::fflush(stderr);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI Watchdog(LPVOID) {
    LONG seen = -1;
    DWORD still = 0;
    while (::WaitForSingleObject(g_done, 1000) == WAIT_TIMEOUT) {
        const LONG now = g_progress;
        still = now == seen ? still + 1 : 0;
        seen = now;
        if (still >= kHangSeconds) {
            std::fprintf(stderr, "HANG: corpus file %ld did not finish in %lu s: %s\n", g_index,
                         static_cast<unsigned long>(kHangSeconds), g_what);
            std::fflush(stderr);
            ::TerminateProcess(::GetCurrentProcess(), 3);
        }
    }
    return 0;
}

// The watchdog and the fault note for the life of one corpus run, also
// when an assertion leaves it early.
class Guard {
public:
    Guard() {
        note_ = ::AddVectoredExceptionHandler(1, OnFault);
        g_done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = ::CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
    }
    ~Guard() {
        ::SetEvent(g_done);
        if (thread_ != nullptr) {
            ::WaitForSingleObject(thread_, INFINITE);
            ::CloseHandle(thread_);
        }
        ::CloseHandle(g_done);
        ::RemoveVectoredExceptionHandler(note_);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    bool running() const { return thread_ != nullptr; }

private:
    PVOID note_ = nullptr;
    HANDLE thread_ = nullptr;
};

int CorpusSize() {
    char text[32] = {};
    if (::GetEnvironmentVariableA("KORV_PE_CORPUS_FILES", text, sizeof(text)) == 0) return kDefaultFiles;
    const int n = std::atoi(text);
    return n > 0 ? n : kDefaultFiles;
}

using Bytes = std::vector<unsigned char>;

Bytes ReadBytes(const std::wstring& path) {
    const std::string text = korvtest::ReadTextFile(path);
    return Bytes(text.begin(), text.end());
}

bool WriteBytes(const std::wstring& path, const Bytes& bytes) {
    return korvtest::WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}

// A seed module and where its fields and tables sit in the file.
struct Seed {
    std::string name;
    Bytes bytes;
    std::vector<std::pair<std::uint64_t, int>> fields;  // file offset, width (2, 4 or 8)
    std::vector<std::pair<std::uint64_t, std::uint64_t>> regions;  // tables: offset, length
    std::uint64_t headers = 0;
};

void AddTable(const korvhost::PeImage& image, std::uint64_t rva, std::uint64_t size, Seed* s) {
    std::uint64_t at = 0;
    if (rva != 0 && image.FileOffset(rva, &at)) s->regions.push_back({at, size == 0 ? 64 : size});
}

void AddField(const korvhost::PeImage& image, std::uint64_t rva, int width, Seed* s) {
    std::uint64_t at = 0;
    if (image.FileOffset(rva, &at)) s->fields.push_back({at, width});
}

template <typename T>
T Get(const Bytes& b, std::uint64_t at) {
    T v{};
    if (at + sizeof(T) <= b.size()) std::memcpy(&v, b.data() + at, sizeof(T));
    return v;
}

// The seeds are the project's own clean modules: their fields are read
// directly, and through the reader only to find the tables.
Seed MakeSeed(const std::wstring& path) {
    Seed s;
    s.name = Narrow(path.substr(path.find_last_of(L'\\') + 1));
    s.bytes = ReadBytes(path);
    korvhost::PeImage image;
    std::string error;
    if (!image.Parse(s.bytes, &error)) return s;
    const Bytes& b = s.bytes;
    const std::uint64_t nt = Get<std::uint32_t>(b, 0x3C);
    const std::uint64_t opt = nt + 24;
    const bool plus = image.pe32plus();
    const std::uint64_t dirs = opt + (plus ? 112 : 96);
    s.headers = Get<std::uint32_t>(b, opt + 60);
    s.fields = {{0x3C, 4}, {nt + 6, 2}, {nt + 20, 2}, {opt, 2}, {opt + 60, 4}, {opt + (plus ? 108 : 92), 4}};
    for (int d : {0, 1, 13}) {
        s.fields.push_back({dirs + 8 * d, 4});
        s.fields.push_back({dirs + 8 * d + 4, 4});
    }
    const std::uint64_t sections = opt + Get<std::uint16_t>(b, nt + 20);
    for (unsigned i = 0; i < Get<std::uint16_t>(b, nt + 6); ++i)
        for (int f : {8, 12, 16, 20}) s.fields.push_back({sections + 40 * i + f, 4});
    s.regions.push_back({0, s.headers < 1024 ? s.headers : 1024});
    const int thunk = plus ? 8 : 4;
    IMAGE_DATA_DIRECTORY dir{};
    if (image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT, &dir)) {
        AddTable(image, dir.VirtualAddress, dir.Size, &s);
        for (std::uint64_t at = dir.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            IMAGE_IMPORT_DESCRIPTOR d{};
            if (!image.ReadRva(at, &d) || d.Name == 0) break;
            for (int f : {0, 12, 16}) AddField(image, at + f, 4, &s);
            for (int t = 0; t < 3; ++t) AddField(image, std::uint64_t{d.OriginalFirstThunk} + t * thunk, thunk, &s);
            AddTable(image, d.OriginalFirstThunk, 64, &s);
            AddTable(image, d.Name, 16, &s);
        }
    }
    if (image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT, &dir)) {
        AddTable(image, dir.VirtualAddress, dir.Size, &s);
        for (int f : {12, 16, 20, 24, 28, 32, 36}) AddField(image, std::uint64_t{dir.VirtualAddress} + f, 4, &s);
        IMAGE_EXPORT_DIRECTORY e{};
        if (image.ReadRva(dir.VirtualAddress, &e))
            for (int t = 0; t < 3; ++t) {
                AddField(image, std::uint64_t{e.AddressOfFunctions} + 4 * t, 4, &s);
                AddField(image, std::uint64_t{e.AddressOfNames} + 4 * t, 4, &s);
                AddField(image, std::uint64_t{e.AddressOfNameOrdinals} + 2 * t, 2, &s);
            }
    }
    if (image.Directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT, &dir)) {
        AddTable(image, dir.VirtualAddress, dir.Size, &s);
        for (int f : {0, 4, 16}) AddField(image, std::uint64_t{dir.VirtualAddress} + f, 4, &s);
    }
    return s;
}

void Put(Bytes* b, std::uint64_t at, int width, std::uint64_t value) {
    if (at + width > b->size()) return;
    std::memcpy(b->data() + at, &value, width);  // little-endian, as PE files are
}

std::uint64_t Extreme(std::mt19937& rng, const Bytes& b, std::uint64_t at, int width) {
    std::uint64_t original = 0;
    if (at + width <= b.size()) std::memcpy(&original, b.data() + at, width);
    const std::uint64_t size = b.size();
    switch (rng() % 10) {
        case 0: return 0;
        case 1: return ~std::uint64_t{0};
        case 2: return width == 2 ? 0x7FFF : 0x7FFFFFFF;
        case 3: return width == 2 ? 0x8000 : (width == 8 ? 0x8000000000000000ull | (rng() & 0xFFFF) : 0x80000000u);
        case 4: return size - 1;
        case 5: return size;
        case 6: return original + 1;
        case 7: return original - 1;
        case 8: return original + (rng() % 4096);
        default: return (std::uint64_t{rng()} << 32) | rng();
    }
}

// One mutation of a seed; *what says which, for a crash or hang report.
Bytes Mutate(const Seed& s, std::mt19937& rng, std::string* what) {
    Bytes b = s.bytes;
    const int rounds = rng() % 4 == 0 ? 2 + static_cast<int>(rng() % 3) : 1;
    *what = s.name + ":";
    for (int r = 0; r < rounds && !b.empty(); ++r) {
        switch (rng() % 6) {
            case 0: {  // truncated, often just past a field or table start
                std::uint64_t len = rng() % b.size();
                if (rng() % 2 == 0 && !s.fields.empty()) len = s.fields[rng() % s.fields.size()].first + rng() % 8;
                if (len < b.size()) b.resize(static_cast<std::size_t>(len));
                *what += " cut at " + std::to_string(len);
                break;
            }
            case 1:  // header bytes flipped
            case 2: {  // table bytes flipped
                const auto& reg = (rng() % 2 == 0 || s.regions.size() < 2) ? s.regions[0]
                                                                             : s.regions[1 + rng() % (s.regions.size() - 1)];
                const int flips = 1 + static_cast<int>(rng() % 8);
                for (int f = 0; f < flips && reg.second != 0; ++f) {
                    const std::uint64_t at = reg.first + rng() % reg.second;
                    if (at < b.size()) b[at] ^= static_cast<unsigned char>(1u << (rng() % 8));
                }
                *what += " " + std::to_string(flips) + " flips from " + std::to_string(reg.first);
                break;
            }
            case 3:
            case 4: {  // a count, size, offset or address at an extreme
                if (s.fields.empty()) break;
                const auto& f = s.fields[rng() % s.fields.size()];
                const std::uint64_t v = Extreme(rng, b, f.first, f.second);
                Put(&b, f.first, f.second, v);
                *what += " field at " + std::to_string(f.first) + " = " + std::to_string(v);
                break;
            }
            default: {  // anywhere
                const int flips = 1 + static_cast<int>(rng() % 16);
                for (int f = 0; f < flips; ++f) b[rng() % b.size()] = static_cast<unsigned char>(rng());
                *what += " " + std::to_string(flips) + " random bytes";
                break;
            }
        }
    }
    return b;
}

// Every occurrence of `from` becomes `to`, padded with NULs (to is shorter).
Bytes Rename(Bytes b, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; at + from.size() <= b.size(); ++at) {
        if (std::memcmp(b.data() + at, from.data(), from.size()) != 0) continue;
        for (std::size_t i = 0; i < from.size(); ++i) b[at + i] = i < to.size() ? to[i] : 0;
    }
    return b;
}

struct Tally {
    int files = 0;
    int results = 0;
    int findings = 0;
    int parsed = 0;       // in memory: headers and both tables read
    std::vector<std::string> unexplained;

    void Count(const korvhost::DepReport& r, const std::string& what) {
        ++files;
        bool explained = r.readable || !r.findings.empty();
        for (const auto& f : r.findings)
            if (f.Text().empty()) explained = false;
        if (!explained && unexplained.size() < 10) unexplained.push_back(what);
        if (r.readable && r.findings.empty()) ++results;
        else ++findings;
    }
};

const wchar_t* const kSeeds[] = {
    L"deps\\needs_ok.dll",         L"deps\\needs_ordinal.dll", L"deps\\needs_delay.dll",
    L"deps\\needs_fwd_good.dll",   L"deps\\lib\\dep_helper.dll", L"deps\\lib\\dep_forward.dll",
    L"deps\\lib\\dep_other.dll",   L"draw\\draw.dll",         L"plain\\plain.dll",
    L"team\\team.dll",
};

}  // namespace

TEST(PeCorpus, ReaderAndResolverEndEveryDamagedModule) {
    const int total = CorpusSize();
    std::printf("PE corpus: seed 0x%08X, %d files\n", kSeed, total);
    const Guard guard;
    ASSERT_TRUE(guard.running());

    std::vector<Seed> seeds;
    for (const wchar_t* rel : kSeeds) {
        seeds.push_back(MakeSeed(Fixture(rel)));
        ASSERT_FALSE(seeds.back().bytes.empty()) << Narrow(rel);
        ASSERT_FALSE(seeds.back().fields.empty()) << Narrow(rel) << " is no module to start from";
    }
    seeds.push_back(MakeSeed(korvtest::LoaderDll()));

    // Roots in L beside clean dependencies; damaged dependencies in D under a
    // clean root.
    korvtest::TempDir dir;
    const std::wstring game = dir / L"Game", lib = dir / L"L", deps = dir / L"D";
    for (const auto& f : {game, lib, deps}) korvtest::MakeDirs(f);
    for (const wchar_t* d : {L"dep_helper.dll", L"dep_forward.dll"}) {
        ASSERT_TRUE(CopyInto(Fixture(std::wstring(L"deps\\lib\\") + d), lib + L"\\" + d));
        ASSERT_TRUE(CopyInto(Fixture(std::wstring(L"deps\\lib\\") + d), deps + L"\\" + d));
    }
    ASSERT_TRUE(CopyInto(Fixture(L"deps\\needs_fwd_good.dll"), deps + L"\\root.dll"));
    const korvhost::SearchContext in_lib =
        korvhost::GameSearchContext(game + L"\\samplegame.exe", lib, korvhost::OwnMachine());
    const korvhost::SearchContext in_deps =
        korvhost::GameSearchContext(game + L"\\samplegame.exe", deps, korvhost::OwnMachine());
    Tally tally;

    // Cycles: imports that come back, forwarders that point at themselves or
    // at each other.
    {
        const Bytes ok = ReadBytes(Fixture(L"deps\\needs_ok.dll"));
        const Bytes fwd_root = ReadBytes(Fixture(L"deps\\needs_fwd_good.dll"));
        const Bytes fwd = ReadBytes(Fixture(L"deps\\lib\\dep_forward.dll"));
        WriteBytes(lib + L"\\cycA.dll", Rename(ok, "dep_helper.dll", "cycB.dll"));
        WriteBytes(lib + L"\\cycB.dll", Rename(ok, "dep_helper.dll", "cycA.dll"));
        WriteBytes(lib + L"\\self.dll", Rename(ok, "dep_helper.dll", "self.dll"));
        WriteBytes(lib + L"\\fwdself.dll", Rename(fwd, "dep_helper.helper_value", "fwdself.fwd_good"));
        WriteBytes(lib + L"\\fwdA.dll", Rename(fwd, "dep_helper.helper_value", "fwdB.fwd_good"));
        WriteBytes(lib + L"\\fwdB.dll", Rename(fwd, "dep_helper.helper_value", "fwdA.fwd_good"));
        WriteBytes(lib + L"\\rootself.dll", Rename(fwd_root, "dep_forward.dll", "fwdself.dll"));
        WriteBytes(lib + L"\\rootA.dll", Rename(fwd_root, "dep_forward.dll", "fwdA.dll"));
        for (const wchar_t* root : {L"cycA.dll", L"self.dll", L"rootself.dll", L"rootA.dll"}) {
            SCOPED_TRACE(Narrow(root));
            std::snprintf(g_what, sizeof(g_what), "cycle %s", Narrow(root).c_str());
            const korvhost::DepReport r = korvhost::ResolveDependencies(lib + L"\\" + root, in_lib);
            tally.Count(r, g_what);
            ASSERT_TRUE(r.HasError()) << "a cycle of modules that lack what they ask of each other";
            if (std::wstring(root).rfind(L"root", 0) == 0) {
                EXPECT_EQ(r.FirstError()->problem, korvhost::DepProblem::kForwardBroken);
                EXPECT_NE(r.FirstError()->detail.find("round in a circle"), std::string::npos) << r.FirstError()->Text();
            }
        }
    }

    std::mt19937 rng(kSeed);
    for (int i = 0; i < total; ++i) {
        const Seed& seed = seeds[rng() % seeds.size()];
        std::string what;
        const Bytes bytes = Mutate(seed, rng, &what);
        g_index = i;
        std::snprintf(g_what, sizeof(g_what), "%s", what.c_str());

        // In memory: headers, both import tables and the exports.
        korvhost::PeImage image;
        std::string error;
        std::vector<korvhost::PeImportedDll> imports;
        korvhost::PeExportTable exports;
        if (image.Parse(bytes, &error) && korvhost::ReadImports(image, &imports, &error) &&
            korvhost::ReadExports(image, &exports, &error))
            ++tally.parsed;

        // On disk, through the resolver: as the module itself, or (every
        // fourth) as the dependency a clean module needs.
        korvhost::DepReport r;
        if (i % 4 == 3) {
            const wchar_t* as = (i / 4) % 2 == 0 ? L"dep_helper.dll" : L"dep_forward.dll";
            ASSERT_TRUE(WriteBytes(deps + L"\\" + as, bytes));
            r = korvhost::ResolveDependencies(deps + L"\\root.dll", in_deps);
            EXPECT_TRUE(r.readable) << "the clean root";
        } else {
            const std::wstring path = lib + L"\\m" + std::to_wstring(i % 3) + L".dll";
            ASSERT_TRUE(WriteBytes(path, bytes));
            r = korvhost::ResolveDependencies(path, in_lib);
        }
        tally.Count(r, what);
        ::InterlockedIncrement(&g_progress);
    }

    EXPECT_TRUE(tally.unexplained.empty()) << "files that ended in neither a result nor a finding, e.g. "
                                           << tally.unexplained.front();
    std::printf("in memory: %d of %d files read whole\n", tally.parsed, total);
    std::printf("robustness (PE corpus): %d files, crashes 0, hangs 0, results %d, findings %d\n", tally.files,
                tally.results, tally.findings);
}

// korvhost check itself, on a sample of damaged draw modules placed in an
// installation: every run ends with an exit code from its table. The 32-bit
// stage's 1 000 files make it 5 runs, all of them machine-dependent: damaged
// 32-bit images read by the 32-bit korvhost.
TEST(PeCorpus, CheckEndsWithAnExitCodeFromItsTable) {
    const int checks = std::min(50, std::max(5, CorpusSize() / 200));
    korvtest::TempDir dir;
    const std::wstring overlay = dir / L"Tools\\Overlay";
    korvtest::MakeDirs(overlay);
    korvtest::WriteTextFile(overlay + L"\\daz_config.ini", "[hzhcfg]\nhzhd3d9=hzhd3d9\nziroza=hzhpip\n");
    korvtest::WriteTextFile(overlay + L"\\hzhpip.ini",
                            "[CONFIG]\ngamecount=1\n[Game1]\nrunflag=1\ncheckmodule1=samplegame.exe\n"
                            "drawmodule=auto\n");
    ASSERT_TRUE(CopyInto(korvtest::LoaderDll(), overlay + L"\\KorvantisLoader.dll"));
    ASSERT_TRUE(CopyInto(Fixture(L"deps\\lib\\dep_helper.dll"), overlay + L"\\dep_helper.dll"));
    std::vector<Seed> seeds = {MakeSeed(Fixture(L"draw\\draw.dll")), MakeSeed(Fixture(L"deps\\needs_ok.dll")),
                               MakeSeed(Fixture(L"deps\\needs_delay.dll"))};
    std::mt19937 rng(kSeed + 1);
    int codes[8] = {};
    for (int i = 0; i < checks; ++i) {
        std::string what;
        const Bytes bytes = Mutate(seeds[rng() % seeds.size()], rng, &what);
        ASSERT_TRUE(WriteBytes(overlay + L"\\hzhd3d9.dll", bytes));
        const korvtest::HostResult r = korvtest::Host({L"check", overlay, L"--exe", L"samplegame.exe"});
        EXPECT_TRUE(r.exit_code >= 0 && r.exit_code <= 7) << what << ": exit " << r.exit_code << "\n"
                                                          << korvtest::Dump(r);
        EXPECT_FALSE(r.out.empty()) << what;
        if (r.exit_code >= 0 && r.exit_code <= 7) ++codes[r.exit_code];
    }
    std::string figures;
    for (int c = 0; c < 8; ++c)
        if (codes[c] != 0) figures += " " + std::to_string(c) + ":" + std::to_string(codes[c]);
    std::printf("korvhost check on %d damaged draw modules, exit codes (code:count):%s\n", checks, figures.c_str());
}
