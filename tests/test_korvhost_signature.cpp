// korvhost check's signature line under each module: who signed it and
// whether this machine trusts the chain, unsigned, a signature that does
// not match the file, or unknown when Windows could not judge it (never
// "signed"). Information only: none of it is a finding. The signed
// modules are made at test time with a throw-away authority
// (tests/signing/signed_modules.sh, fixtures\signed).
// "trusted on this machine" is not reached here: Wine's Root store is the
// host's certificate files, so no test can make the throw-away authority a
// trusted root (adding it to the store does not reach the chain engine).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/files.h"
#include "harness/temp_dir.h"
#include "korvhost_testing.h"

using namespace korvtest;

namespace {

const std::string kSigner = "Korvantis Test Signer";
const std::string kUntrusted =
    "signature: signed by " + kSigner + ", not trusted: its root certificate is not trusted on this machine";

// <temp>\Tools\Overlay with every module the configuration names, each from
// the given fixture.
struct SignedInstallation {
    TempDir dir;
    std::wstring overlay;
    std::string overlay_a;

    struct Placed {
        const wchar_t* name;     // in the installation
        const wchar_t* fixture;  // under testbin\fixtures
    };

    // `extensions`: the Direct3D 9 extension modules daz_config.ini lists.
    explicit SignedInstallation(const std::vector<Placed>& modules,
                                const std::vector<std::string>& extensions = {"ext\\overlay_ext.dll"}) {
        overlay = dir / L"Tools\\Overlay";
        overlay_a = Narrow(overlay);
        MakeDirs(overlay + L"\\ext");
        std::string daz = "[hzhcfg]\nhzhd3d8=hzhd3d8\nhzhd3d9=hzhd3d9\nhzhd3d11=hzhd3d11\nziroza=hzhpip\n";
        for (size_t i = 0; i < extensions.size(); ++i)
            daz += "hzhd3d9_ext_dll" + std::to_string(i + 1) + "=" + extensions[i] + "\n";
        WriteTextFile(overlay + L"\\daz_config.ini", daz);
        WriteTextFile(overlay + L"\\hzhpip.ini",
                      "[CONFIG]\ngamecount=1\n[Game1]\nrunflag=1\ncheckmodule1=samplegame.exe\n"
                      "drawmodule=auto\nteammodule=pipteam.dll\n");
        CopyInto(LoaderDll(), overlay + L"\\KorvantisLoader.dll");
        for (const Placed& m : modules) CopyInto(Fixture(m.fixture), overlay + L"\\" + m.name);
    }

    HostResult Check() const { return Host({L"check", overlay, L"--exe", L"samplegame.exe"}); }
};

// The line right after the first one that starts with `prefix`, without its
// indentation; empty when there is none.
std::string LineAfter(const HostResult& r, const std::string& prefix) {
    for (size_t i = 0; i + 1 < r.out.size(); ++i) {
        if (r.out[i].rfind(prefix, 0) != 0) continue;
        const std::string& next = r.out[i + 1];
        const size_t text = next.find_first_not_of(' ');
        return text == std::string::npos ? std::string() : next.substr(text);
    }
    return {};
}

}  // namespace

TEST(KorvhostCheckSignature, EachModuleLineIsFollowedByItsSignature) {
    const SignedInstallation inst({
        {L"hzhd3d9.dll", L"signed\\draw.dll"},
        {L"ext\\overlay_ext.dll", L"signed\\plain.dll"},
        {L"pipteam.dll", L"signed\\team_changed.dll"},
        {L"lua.dll", L"plain\\plain.dll"},
        {L"tolua++.dll", L"signed\\plain_damaged.dll"},
    });
    const HostResult r = inst.Check();
    const std::string o = inst.overlay_a;
    struct Case {
        std::string module_line;  // the line the signature follows
        std::string signature;
    };
    const Case cases[] = {
        {"  KorvantisLoader.dll signature: unsigned", ""},
        {"  draw module       " + o + "\\hzhd3d9.dll  present", kUntrusted},
        {"  extension module  " + o + "\\ext\\overlay_ext.dll  present", kUntrusted},
        {"  team module       " + o + "\\pipteam.dll  present",
         "signature: signature does not match the file: it changed after " + kSigner + " signed it"},
        {"  script library    " + o + "\\lua.dll  present", "signature: unsigned"},
        // Windows' code for a signature value that fails varies (Wine gives
        // TRUST_E_CERT_SIGNATURE); the text up to it does not.
        {"  script library    " + o + "\\tolua++.dll  present",
         "signature: signature does not match the file: the signature by " + kSigner + " does not verify ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module_line);
        EXPECT_TRUE(r.has_line(c.module_line)) << Dump(r);
        if (c.signature.empty()) continue;
        const std::string got = LineAfter(r, c.module_line);
        if (c.signature.back() == '(')
            EXPECT_EQ(got.substr(0, c.signature.size()), c.signature) << Dump(r);
        else
            EXPECT_EQ(got, c.signature) << Dump(r);
    }
    // Information, not findings: the installation is otherwise clean.
    EXPECT_EQ(r.exit_code, 0) << Dump(r);
    EXPECT_TRUE(LinesStartingWith(r, "warning:").empty()) << Dump(r);
}

// What the chain check must refuse, and what Windows could not judge at all.
// The certificates differ from the trusted-looking signer only in the one
// property each case names (tests/signing/make_test_cert.sh); none of the
// signatures carries a time stamp.
TEST(KorvhostCheckSignature, UntrustedAndUnknownStates) {
    struct Case {
        const char* file;     // in ext\, from fixtures\signed
        bool locked;          // held open without sharing while check runs
        std::string signature;  // the text after "signature: "; a '(' at its end: the code that follows varies
    };
    const Case cases[] = {
        {"expired.dll", false,
         "signed by " + kSigner + ", not trusted: a certificate has expired and the signature has no time stamp"},
        {"no_code_signing.dll", false, "signed by " + kSigner + ", not trusted: the certificate is not for code signing"},
        {"no_chain.dll", false,
         "signed by " + kSigner + ", not trusted: its certificate chain does not reach a root certificate"},
        // Open in another program: nothing can be said of its signature,
        // least of all that it is signed.
        {"plain.dll", true, "unknown: the file could not be read to check its signature ("},
    };
    std::vector<std::wstring> names, fixtures;  // kept alive for `placed`
    std::vector<std::string> extensions;
    for (const Case& c : cases) {
        names.push_back(L"ext\\" + Widen(c.file));
        fixtures.push_back(L"signed\\" + Widen(c.file));
        extensions.push_back(std::string("ext\\") + c.file);
    }
    std::vector<SignedInstallation::Placed> placed;
    for (size_t i = 0; i < names.size(); ++i) placed.push_back({names[i].c_str(), fixtures[i].c_str()});
    const SignedInstallation inst(placed, extensions);

    std::vector<HANDLE> held;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!cases[i].locked) continue;
        const std::wstring path = inst.overlay + L"\\" + names[i];
        const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << Narrow(path);
        held.push_back(h);
    }
    const HostResult r = inst.Check();
    for (const HANDLE h : held) ::CloseHandle(h);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string got =
            LineAfter(r, "  extension module  " + inst.overlay_a + "\\ext\\" + c.file + "  ");
        const std::string want = "signature: " + c.signature;
        if (want.back() == '(')
            EXPECT_EQ(got.substr(0, want.size()), want) << Dump(r);
        else
            EXPECT_EQ(got, want) << Dump(r);
        // A file another program holds is unreadable, not "not a module".
        const std::string row = "  extension module  " + inst.overlay_a + "\\ext\\" + c.file + "  ";
        bool seen = false;
        for (const auto& line : r.out)
            if (line.rfind(row, 0) == 0) {
                seen = true;
                EXPECT_EQ(line.find("NOT A MODULE"), std::string::npos) << Dump(r);
                EXPECT_EQ(line.find("UNREADABLE") != std::string::npos, c.locked) << Dump(r);
            }
        EXPECT_TRUE(seen) << Dump(r);
    }
}
