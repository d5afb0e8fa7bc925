// Whether the machine trusts a TLS server's certificate for the name it was asked for, judged
// by the system's chain engine and SSL policy rather than by whatever the TLS layer checked on
// its own (Wine's Schannel checks neither the chain nor the name).
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "common/UniqueResource.h"

namespace WinCommon {

namespace Detail {
struct CertStoreTraits {
    using pointer = HCERTSTORE;
    static pointer Invalid() noexcept { return nullptr; }
    static void Close(pointer value) noexcept { ::CertCloseStore(value, 0); }
};
struct CertContextTraits {
    using pointer = PCCERT_CONTEXT;
    static pointer Invalid() noexcept { return nullptr; }
    static void Close(pointer value) noexcept { ::CertFreeCertificateContext(value); }
};
struct CertChainTraits {
    using pointer = PCCERT_CHAIN_CONTEXT;
    static pointer Invalid() noexcept { return nullptr; }
    static void Close(pointer value) noexcept { ::CertFreeCertificateChain(value); }
};
}  // namespace Detail

using UniqueCertStore = UniqueResource<Detail::CertStoreTraits>;
using UniqueCertContext = UniqueResource<Detail::CertContextTraits>;
using UniqueCertChain = UniqueResource<Detail::CertChainTraits>;

// S_OK when the certificate (with the intermediates in its own store, as a TLS session hands
// them over) chains to a root that the machine trusts and names `host`; otherwise the chain
// engine's error or the SSL policy's (CERT_E_UNTRUSTEDROOT, CERT_E_CN_NO_MATCH, CERT_E_EXPIRED,
// ...). Missing intermediates or roots may be fetched from the network for at
// most `urlRetrievalTimeoutMs` (0: the system's default). Revocation is left to the TLS layer.
HRESULT CheckServerCertificate(PCCERT_CONTEXT certificate, const std::wstring& host, DWORD urlRetrievalTimeoutMs);

namespace Detail {
// A failure HRESULT for a call that failed with this last error: a call that fails and leaves
// no error behind is still a failure, never S_OK.
HRESULT FailedCallResult(DWORD lastError);
// The SSL policy's verdict from the status that CertVerifyCertificateChainPolicy filled: S_OK
// only for no error; an error that is a Win32 code, not an HRESULT, is made one, so that no
// error can pass as a success.
HRESULT PolicyResult(DWORD policyError);
}  // namespace Detail

}  // namespace WinCommon
