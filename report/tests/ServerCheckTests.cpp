// What decides whether a server is trusted and how long a transfer may take, where a failure
// could otherwise pass for a success: a call that fails without a last error, a policy error
// that is a plain Win32 code, a deadline that has just passed.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include "report/HttpClient.h"
#include "report/ServerCertificate.h"

namespace {

using WinCommon::Detail::FailedCallResult;
using WinCommon::Detail::PolicyResult;

TEST(ServerCertificate, FailuresAndPolicyErrorsNeverPassAsTrusted) {
    // A failed call is a failure, with its own error where it left one.
    EXPECT_TRUE(FAILED(FailedCallResult(ERROR_SUCCESS)));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY), FailedCallResult(ERROR_OUTOFMEMORY));
    EXPECT_EQ(CRYPT_E_NOT_FOUND, FailedCallResult(static_cast<DWORD>(CRYPT_E_NOT_FOUND)));

    // The policy's own error: only none is a success.
    const struct {
        DWORD policyError;
        HRESULT expected;
    } cases[] = {
        {0, S_OK},
        {static_cast<DWORD>(CERT_E_UNTRUSTEDROOT), CERT_E_UNTRUSTEDROOT},
        {static_cast<DWORD>(CERT_E_CN_NO_MATCH), CERT_E_CN_NO_MATCH},
        {ERROR_INVALID_PARAMETER, HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {1, HRESULT_FROM_WIN32(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policyError);
        EXPECT_EQ(c.expected, PolicyResult(c.policyError));
    }
}

// A certificate that no root vouches for, made here: refused by the real chain engine.
TEST(ServerCertificate, SelfSignedServerIsRefused) {
    BYTE name[256];
    DWORD nameSize = sizeof name;
    ASSERT_TRUE(::CertStrToNameW(X509_ASN_ENCODING, L"CN=localhost", CERT_X500_NAME_STR, nullptr, name, &nameSize,
                                 nullptr));
    CERT_NAME_BLOB subject{nameSize, name};
    const WinCommon::UniqueCertContext certificate(
        ::CertCreateSelfSignCertificate(0, &subject, 0, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(certificate) << ::GetLastError();
    EXPECT_TRUE(FAILED(WinCommon::CheckServerCertificate(certificate.get(), L"localhost", 0)));
}

// libcurl reads a time limit of 0 as none: a deadline that has passed gives the shortest limit
// instead, and only no deadline gives none.
TEST(TransferLimit, APassedDeadlineNeverMeansNoLimit) {
    const WinCommon::Deadline passed(1);
    ::Sleep(20);
    ASSERT_TRUE(passed.Expired());
    EXPECT_GE(http::TransferLimitMs(passed), 1);

    const WinCommon::Deadline running(600000);
    EXPECT_GT(http::TransferLimitMs(running), 590000);
    EXPECT_LE(http::TransferLimitMs(running), 600000);

    EXPECT_EQ(0, http::TransferLimitMs(WinCommon::Deadline(0)));
}

}  // namespace
