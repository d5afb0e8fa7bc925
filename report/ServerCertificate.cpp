// Before any header: the chain parameters then carry the URL retrieval limit.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include "report/ServerCertificate.h"

namespace WinCommon {
namespace {

// What a chain's trust status says, as the SSL policy would name it; S_OK when it says nothing
// against the chain. Revocation is not asked for here, and a validity period of a certificate
// outside its issuer's does not make it untrusted.
HRESULT ChainError(DWORD status) {
    static const struct {
        DWORD bits;
        HRESULT error;
    } kErrors[] = {
        {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT},
        {CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_CHAINING},
        {CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED},
        {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE},
        {CERT_TRUST_IS_REVOKED, CRYPT_E_REVOKED},
    };
    const DWORD ignored =
        CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_IS_NOT_TIME_NESTED;
    status &= ~ignored;
    if (status == CERT_TRUST_NO_ERROR) return S_OK;
    for (const auto& known : kErrors)
        if (status & known.bits) return known.error;
    return TRUST_E_FAIL;  // a signature, a constraint, a cycle: anything else against the chain
}

}  // namespace

namespace Detail {

HRESULT FailedCallResult(DWORD lastError) {
    const HRESULT result = HRESULT_FROM_WIN32(lastError);
    return FAILED(result) ? result : TRUST_E_FAIL;
}

HRESULT PolicyResult(DWORD policyError) {
    if (policyError == ERROR_SUCCESS) return S_OK;
    const HRESULT result = static_cast<HRESULT>(policyError);
    return FAILED(result) ? result : HRESULT_FROM_WIN32(policyError);
}

}  // namespace Detail

HRESULT CheckServerCertificate(PCCERT_CONTEXT certificate, const std::wstring& host, DWORD urlRetrievalTimeoutMs) {
    if (!certificate || host.empty()) return E_INVALIDARG;

    // Built for a server's use, by the current user's engine: its roots are the machine's
    // trusted roots and the user's own, as the system's TLS checks them.
    LPSTR serverAuth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA chainPara = {};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuth;
    chainPara.dwUrlRetrievalTimeout = urlRetrievalTimeoutMs;
    UniqueCertChain chain;
    if (!::CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara, 0, nullptr,
                                   chain.put()) ||
        !chain)
        return Detail::FailedCallResult(::GetLastError());

    // The chain's own verdict first: Wine's SSL policy lets a chain that ends short of any root
    // (a server that sends no intermediates, from a CA the machine lacks) pass.
    if (const HRESULT chainError = ChainError(chain.get()->TrustStatus.dwErrorStatus)) return chainError;

    // Then the policy: the chain's trust, dates and usage, and the name against the
    // certificate's.
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policyPara = {};
    policyPara.cbSize = sizeof policyPara;
    policyPara.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof status;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policyPara, &status))
        return Detail::FailedCallResult(::GetLastError());
    return Detail::PolicyResult(status.dwError);
}

}  // namespace WinCommon
