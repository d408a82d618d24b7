// A module file's Authenticode signature, as Windows judges it on this
// machine: WinVerifyTrust without network access (no revocation check, only
// cached URLs), and the signer's name from the signature itself.
// Information for people who only allow signed modules; never a finding.
#pragma once

#include <windows.h>

#include <string>

namespace korvhost {

enum class SignatureState {
    kUnsigned,  // no embedded signature
    kSigned,    // the signature covers the file as it is; `trusted` says whether the chain is trusted here
    kMismatch,  // a signature is there but does not match the file (changed after signing, or damaged)
    kUnknown,   // Windows could not judge it (the file could not be read, or an answer not known here)
};

struct SignatureInfo {
    SignatureState state = SignatureState::kUnsigned;
    bool trusted = false;  // kSigned: WinVerifyTrust accepted the whole chain on this machine
    LONG result = 0;       // WinVerifyTrust's result, or the reason it gave (kUnknown: the code shown)
    std::string signer;    // the signing certificate's common name; empty when unreadable
};

// Never throws; a file that cannot be read, or an answer not known here, is
// kUnknown with the code, never called signed.
SignatureInfo ReadSignature(const std::wstring& path) noexcept;

// "signed by <name> (...)", "unsigned", "signature does not match the file (...)",
// "unknown: ... (<code>) ...".
std::string DescribeSignature(const SignatureInfo& info);

// "signature: <description>" for a file that exists; empty otherwise.
std::string SignatureLine(const std::string& path);

}  // namespace korvhost
