// korvhost check's signature line under each module: who signed it and
// whether this machine trusts the chain, unsigned, or a signature that does
// not match the file. Information only: none of it is a finding. The signed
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

    explicit SignedInstallation(const std::vector<Placed>& modules) {
        overlay = dir / L"Tools\\Overlay";
        overlay_a = Narrow(overlay);
        MakeDirs(overlay + L"\\ext");
        WriteTextFile(overlay + L"\\daz_config.ini",
                      "[hzhcfg]\nhzhd3d8=hzhd3d8\nhzhd3d9=hzhd3d9\nhzhd3d11=hzhd3d11\n"
                      "hzhd3d9_ext_dll1=ext\\overlay_ext.dll\nziroza=hzhpip\n");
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
