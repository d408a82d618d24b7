// Authenticode state of a module file: WinVerifyTrust with the generic
// verify action, and the signer read from the embedded PKCS#7 message.
#include "check/signature.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdint>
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

// The certificate that signed the file's embedded signature: its common
// name, and whether its chain ends in a root this machine trusts (built
// from the certificates the signature carries, without network access).
// Wine's WinVerifyTrust accepts a chain that ends in an unknown root, so this
// is asked separately. Empty name when there is no readable signer.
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

    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof(para);
    PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
    if (!::CertGetCertificateChain(nullptr, cert.get(), nullptr, store.get(), &para,
                                   CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &raw_chain)) {
        out.chain_error = static_cast<LONG>(CERT_E_CHAINING);
        return out;
    }
    const Chain chain(raw_chain);
    const DWORD status = chain->TrustStatus.dwErrorStatus;
    if (status & CERT_TRUST_IS_EXPLICIT_DISTRUST) {
        out.chain_error = static_cast<LONG>(TRUST_E_EXPLICIT_DISTRUST);
    } else if (status & CERT_TRUST_IS_PARTIAL_CHAIN) {
        out.chain_error = static_cast<LONG>(CERT_E_CHAINING);
    } else if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) {
        out.chain_error = static_cast<LONG>(CERT_E_UNTRUSTEDROOT);
    }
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

}  // namespace

SignatureInfo ReadSignature(const std::wstring& path) noexcept {
    SignatureInfo info;
    try {
        DWORD last_error = 0;
        {
            TrustCheck check(path);
            info.result = check.Verify(&last_error);
        }
        const HRESULT r = static_cast<HRESULT>(info.result);
        if (r == TRUST_E_NOSIGNATURE || r == TRUST_E_SUBJECT_FORM_UNKNOWN || r == TRUST_E_PROVIDER_UNKNOWN) {
            // No signature at all, or one Windows cannot even parse.
            const HRESULT why = static_cast<HRESULT>(last_error);
            const bool absent = why == TRUST_E_NOSIGNATURE || why == TRUST_E_SUBJECT_FORM_UNKNOWN ||
                                why == TRUST_E_PROVIDER_UNKNOWN || last_error == ERROR_SUCCESS;
            info.state = absent ? SignatureState::kUnsigned : SignatureState::kMismatch;
            if (!absent) info.result = static_cast<LONG>(last_error);
        } else if (r == TRUST_E_BAD_DIGEST || r == static_cast<HRESULT>(CRYPT_E_HASH_VALUE) ||
                   r == TRUST_E_CERT_SIGNATURE || r == static_cast<HRESULT>(NTE_BAD_SIGNATURE) ||
                   r == static_cast<HRESULT>(CRYPT_E_BAD_MSG) || r == static_cast<HRESULT>(CRYPT_E_ASN1_BADTAG)) {
            info.state = SignatureState::kMismatch;
        } else {
            info.state = SignatureState::kSigned;
        }
        if (info.state != SignatureState::kUnsigned) {
            const Signer signer = ReadSigner(path);
            info.signer = Narrow(signer.name);
            if (info.state == SignatureState::kSigned && r == ERROR_SUCCESS && signer.chain_error != 0)
                info.result = signer.chain_error;
            info.trusted = info.state == SignatureState::kSigned && info.result == ERROR_SUCCESS;
        }
    } catch (...) {
        info.state = SignatureState::kMismatch;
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
    if (r == CERT_E_UNTRUSTEDROOT || r == CERT_E_UNTRUSTEDTESTROOT) {
        why = "its root certificate is not trusted on this machine";
    } else if (r == CERT_E_CHAINING) {
        why = "its certificate chain does not reach a root certificate";
    } else if (r == CERT_E_EXPIRED) {
        why = "a certificate has expired and the signature has no time stamp";
    } else if (r == CERT_E_REVOKED) {
        why = "a certificate has been revoked";
    } else if (r == TRUST_E_EXPLICIT_DISTRUST) {
        why = "the certificate is marked as distrusted on this machine";
    } else if (r == CERT_E_WRONG_USAGE) {
        why = "the certificate is not for code signing";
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
