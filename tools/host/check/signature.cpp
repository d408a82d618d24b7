// Authenticode state of a module file: WinVerifyTrust with the generic
// verify action, and the signer read from the embedded PKCS#7 message.
#include "check/signature.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "base/paths.h"
#include "base/text.h"

namespace korvhost {

namespace {

struct StoreCloser {
    void operator()(void* store) const { ::CertCloseStore(store, 0); }
};
struct MsgCloser {
    void operator()(void* msg) const { ::CryptMsgClose(msg); }
};
struct CertFreer {
    void operator()(const CERT_CONTEXT* cert) const { ::CertFreeCertificateContext(cert); }
};
using Store = std::unique_ptr<void, StoreCloser>;
using Msg = std::unique_ptr<void, MsgCloser>;
using Cert = std::unique_ptr<const CERT_CONTEXT, CertFreer>;

struct ChainFreer {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { ::CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

struct Signer {
    std::wstring name;      // the signing certificate's common name
    LONG chain_error = 0;   // why its chain is not trusted here; 0 when it is
};

// Whether the signature carries a time stamp (an RFC 3161 token or a
// classic counter-signature) among its unauthenticated attributes.
bool HasTimeStamp(const CMSG_SIGNER_INFO& signer) {
    for (DWORD i = 0; i < signer.UnauthAttrs.cAttr; ++i) {
        const char* oid = signer.UnauthAttrs.rgAttr[i].pszObjId;
        if (oid != nullptr && (std::strcmp(oid, szOID_RSA_counterSign) == 0 ||
                               std::strcmp(oid, szOID_RFC3161_counterSign) == 0))
            return true;
    }
    return false;
}

// The Authenticode policy's verdict on a chain: 0, or why it fails.
LONG AuthenticodePolicy(const CERT_CHAIN_CONTEXT* chain, DWORD flags) {
    CERT_CHAIN_POLICY_PARA para = {};
    para.cbSize = sizeof(para);
    para.dwFlags = flags;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof(status);
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain, &para, &status))
        return static_cast<LONG>(CERT_E_CHAINING);
    return static_cast<LONG>(status.dwError);
}

// The chain judged by hand. Its own status names the most telling reason
// first (broken chain, wrong usage, expired), as not every implementation's
// policy checks each of them; then the Authenticode policy judges the rest,
// first with an unknown root allowed, then strictly, so that "root not
// trusted" comes last.
LONG JudgeChain(const CERT_CHAIN_CONTEXT* chain, bool time_stamped) {
    // With a time stamp, validity counts at the stamped time, which
    // WinVerifyTrust verifies with the stamp; this check cannot, so it leaves
    // time validity to WinVerifyTrust. Without one, an expired certificate
    // is not trusted.
    const DWORD time_flags = time_stamped ? CERT_CHAIN_POLICY_IGNORE_ALL_NOT_TIME_VALID_FLAGS : 0;
    const DWORD status = chain->TrustStatus.dwErrorStatus;
    if (status & CERT_TRUST_IS_EXPLICIT_DISTRUST) return static_cast<LONG>(TRUST_E_EXPLICIT_DISTRUST);
    if (status & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC)) return static_cast<LONG>(CERT_E_CHAINING);
    if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return static_cast<LONG>(TRUST_E_CERT_SIGNATURE);
    if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return static_cast<LONG>(CERT_E_WRONG_USAGE);
    if (!time_stamped && (status & CERT_TRUST_IS_NOT_TIME_VALID)) return static_cast<LONG>(CERT_E_EXPIRED);
    if (status & CERT_TRUST_IS_REVOKED) return static_cast<LONG>(CERT_E_REVOKED);
    const LONG known_root = AuthenticodePolicy(chain, CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG | time_flags);
    if (known_root != 0) return known_root;
    const LONG strict = AuthenticodePolicy(chain, time_flags);
    if (strict != 0) return strict;
    if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) return static_cast<LONG>(CERT_E_UNTRUSTEDROOT);
    return 0;
}

// The certificate that signed the file's embedded signature: its common
// name, and whether its chain, built from the certificates the signature
// carries without network access and for code signing, passes the
// Authenticode policy on this machine. Wine's WinVerifyTrust accepts a chain
// that ends in an unknown root, so this is asked separately. Empty name when
// there is no readable signer.
Signer ReadSigner(const std::wstring& path) {
    Signer out;
    HCERTSTORE raw_store = nullptr;
    HCRYPTMSG raw_msg = nullptr;
    DWORD encoding = 0, content = 0, format = 0;
    if (!::CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                            CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &raw_store, &raw_msg,
                            nullptr))
        return out;
    const Store store(raw_store);
    const Msg msg(raw_msg);

    DWORD size = 0;
    if (!::CryptMsgGetParam(msg.get(), CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) || size == 0) return out;
    std::vector<BYTE> buffer(size);
    if (!::CryptMsgGetParam(msg.get(), CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) return out;
    const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());

    // The signer is named by issuer and serial number; its certificate is
    // among those the message carries.
    CERT_INFO wanted = {};
    wanted.Issuer = signer->Issuer;
    wanted.SerialNumber = signer->SerialNumber;
    const Cert cert(::CertFindCertificateInStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                 CERT_FIND_SUBJECT_CERT, &wanted, nullptr));
    if (!cert) return out;

    for (const DWORD type : {static_cast<DWORD>(CERT_NAME_ATTR_TYPE), static_cast<DWORD>(CERT_NAME_SIMPLE_DISPLAY_TYPE)}) {
        void* param = type == CERT_NAME_ATTR_TYPE ? const_cast<char*>(szOID_COMMON_NAME) : nullptr;
        const DWORD n = ::CertGetNameStringW(cert.get(), type, 0, param, nullptr, 0);
        if (n <= 1) continue;  // the count includes the terminating zero
        std::wstring name(n, L'\0');
        ::CertGetNameStringW(cert.get(), type, 0, param, &name[0], n);
        name.resize(n - 1);
        out.name = name;
        break;
    }

    char code_signing[] = szOID_PKIX_KP_CODE_SIGNING;
    LPSTR usages[] = {code_signing};
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof(para);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
    if (!::CertGetCertificateChain(nullptr, cert.get(), nullptr, store.get(), &para,
                                   CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &raw_chain)) {
        out.chain_error = static_cast<LONG>(CERT_E_CHAINING);
        return out;
    }
    const Chain chain(raw_chain);
    out.chain_error = JudgeChain(chain.get(), HasTimeStamp(*signer));
    return out;
}

// WinVerifyTrust keeps state between its verify and close calls.
class TrustCheck {
public:
    explicit TrustCheck(const std::wstring& path) {
        file_.cbStruct = sizeof(file_);
        file_.pcwszFilePath = path.c_str();
        data_.cbStruct = sizeof(data_);
        data_.dwUIChoice = WTD_UI_NONE;
        data_.fdwRevocationChecks = WTD_REVOKE_NONE;
        data_.dwUnionChoice = WTD_CHOICE_FILE;
        data_.pFile = &file_;
        data_.dwStateAction = WTD_STATEACTION_VERIFY;
        // No network: no revocation lists, no certificates fetched by URL.
        data_.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
    }
    TrustCheck(const TrustCheck&) = delete;
    TrustCheck& operator=(const TrustCheck&) = delete;
    ~TrustCheck() {
        if (!verified_) return;
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data_);
    }

    // The result, and GetLastError right after it (which tells "no
    // signature" from "a signature that cannot be read").
    LONG Verify(DWORD* last_error) {
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        verified_ = true;
        const LONG result = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data_);
        *last_error = ::GetLastError();
        return result;
    }

private:
    WINTRUST_FILE_INFO file_ = {};
    WINTRUST_DATA data_ = {};
    bool verified_ = false;
};

std::string Code(LONG result) { return Hex(static_cast<std::uint32_t>(result)); }

// A Win32 error code as the HRESULT WinVerifyTrust's callers see.
LONG AsHresult(DWORD error) {
    return error <= 0xFFFF ? static_cast<LONG>(HRESULT_FROM_WIN32(error)) : static_cast<LONG>(error);
}

bool OneOf(LONG r, std::initializer_list<HRESULT> codes) {
    for (const HRESULT c : codes)
        if (r == static_cast<LONG>(c)) return true;
    return false;
}

// A signature is there but its digest or its own signature value fails, or
// it cannot be decoded.
bool IsMismatch(LONG r) {
    const auto u = static_cast<std::uint32_t>(r);
    const bool asn1 = u >= 0x80093100u && u <= 0x800931FFu;  // CRYPT_E_ASN1_*: a damaged encoding
    return asn1 || OneOf(r, {TRUST_E_BAD_DIGEST, CRYPT_E_HASH_VALUE, TRUST_E_CERT_SIGNATURE, NTE_BAD_SIGNATURE,
                             CRYPT_E_BAD_MSG, CRYPT_E_BAD_ENCODE, CRYPT_E_UNEXPECTED_MSG_TYPE});
}

// The signature verifies; the chain or its use is what Windows refuses.
bool IsUntrustedChain(LONG r) {
    return OneOf(r, {CERT_E_UNTRUSTEDROOT, CERT_E_UNTRUSTEDTESTROOT, CERT_E_UNTRUSTEDCA, CERT_E_CHAINING,
                     CERT_E_EXPIRED, CERT_E_VALIDITYPERIODNESTING, CERT_E_REVOKED, CRYPT_E_REVOKED,
                     CERT_E_REVOCATION_FAILURE, TRUST_E_EXPLICIT_DISTRUST, CERT_E_WRONG_USAGE, CERT_E_PURPOSE,
                     CERT_E_ROLE, CERT_E_CRITICAL, TRUST_E_BASIC_CONSTRAINTS, TRUST_E_TIME_STAMP,
                     CRYPT_E_SECURITY_SETTINGS});
}

// The file could not be opened or read to be checked: it tells nothing
// about its signature.
bool IsFileError(LONG r) {
    return OneOf(r, {CRYPT_E_FILE_ERROR, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION),
                     HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
                     HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
                     HRESULT_FROM_WIN32(ERROR_READ_FAULT), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)});
}

}  // namespace

SignatureInfo ReadSignature(const std::wstring& path) noexcept {
    SignatureInfo info;
    try {
        DWORD last_error = 0;
        {
            TrustCheck check(path);
            // A file that cannot be opened may come back as a plain Win32
            // error; it is shown, and judged, as the HRESULT.
            info.result = AsHresult(static_cast<DWORD>(check.Verify(&last_error)));
        }
        const LONG r = info.result;
        if (OneOf(r, {TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN, TRUST_E_PROVIDER_UNKNOWN})) {
            // No signature at all, or one Windows cannot even parse, or the
            // file could not be read: the error right after the call tells.
            const LONG why = AsHresult(last_error);
            const bool absent = last_error == ERROR_SUCCESS ||
                                OneOf(why, {TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN, TRUST_E_PROVIDER_UNKNOWN});
            if (absent) {
                info.state = SignatureState::kUnsigned;
            } else {
                info.state = IsMismatch(why) ? SignatureState::kMismatch : SignatureState::kUnknown;
                info.result = why;
            }
        } else if (IsMismatch(r)) {
            info.state = SignatureState::kMismatch;
        } else if (r == ERROR_SUCCESS || IsUntrustedChain(r)) {
            info.state = SignatureState::kSigned;
        } else {
            // A locked file, or an answer this tool does not know: never
            // called signed.
            info.state = SignatureState::kUnknown;
        }
        if (info.state == SignatureState::kSigned || info.state == SignatureState::kMismatch) {
            const Signer signer = ReadSigner(path);
            info.signer = Narrow(signer.name);
            if (info.state == SignatureState::kSigned && r == ERROR_SUCCESS && signer.chain_error != 0)
                info.result = signer.chain_error;
            info.trusted = info.state == SignatureState::kSigned && info.result == ERROR_SUCCESS;
        }
    } catch (...) {
        info.state = SignatureState::kUnknown;
        info.trusted = false;
        info.result = static_cast<LONG>(E_UNEXPECTED);
    }
    return info;
}

std::string DescribeSignature(const SignatureInfo& info) {
    const std::string who = info.signer.empty() ? "an unnamed signer" : info.signer;
    const HRESULT r = static_cast<HRESULT>(info.result);
    switch (info.state) {
        case SignatureState::kUnsigned:
            return "unsigned";
        case SignatureState::kUnknown:
            if (IsFileError(r))
                return "unknown: the file could not be read to check its signature (" + Code(r) +
                       "); close any program that holds it open, then run check again";
            return "unknown: Windows' signature check answered " + Code(r) +
                   ", which korvhost does not interpret; see the file's Properties > Digital Signatures";
        case SignatureState::kMismatch:
            if (r == TRUST_E_BAD_DIGEST || r == static_cast<HRESULT>(CRYPT_E_HASH_VALUE))
                return "signature does not match the file: it changed after " + who + " signed it";
            return "signature does not match the file: the signature" +
                   (info.signer.empty() ? std::string() : " by " + info.signer) + " does not verify (" + Code(r) + ")";
        case SignatureState::kSigned:
            break;
    }
    std::string why;
    if (r == ERROR_SUCCESS) return "signed by " + who + ", trusted on this machine";
    if (r == CERT_E_UNTRUSTEDROOT || r == CERT_E_UNTRUSTEDTESTROOT || r == CERT_E_UNTRUSTEDCA) {
        why = "its root certificate is not trusted on this machine";
    } else if (r == CERT_E_CHAINING) {
        why = "its certificate chain does not reach a root certificate";
    } else if (r == CERT_E_EXPIRED) {
        why = "a certificate has expired and the signature has no time stamp";
    } else if (r == CERT_E_REVOKED || r == static_cast<HRESULT>(CRYPT_E_REVOKED)) {
        why = "a certificate has been revoked";
    } else if (r == TRUST_E_EXPLICIT_DISTRUST) {
        why = "the certificate is marked as distrusted on this machine";
    } else if (r == CERT_E_WRONG_USAGE || r == CERT_E_PURPOSE) {
        why = "the certificate is not for code signing";
    } else if (r == TRUST_E_CERT_SIGNATURE) {
        why = "a certificate in its chain carries a signature that does not verify";
    } else if (r == TRUST_E_TIME_STAMP) {
        why = "its time stamp does not verify";
    } else {
        why = "Windows does not trust it (" + Code(r) + ")";
    }
    return "signed by " + who + ", not trusted: " + why;
}

std::string SignatureLine(const std::string& path) {
    const std::wstring wide = Widen(path);
    if (!FileExists(wide)) return {};
    return "signature: " + DescribeSignature(ReadSignature(wide));
}

}  // namespace korvhost
