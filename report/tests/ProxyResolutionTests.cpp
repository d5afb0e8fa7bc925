// Automatic proxy resolution's answers to failures: the retry with automatic logon and the fresh
// session after a timeout or a failed detection.
#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <vector>

#include "common/InternetSettings.h"
#include "common/WinException.h"

namespace {

// What Wine's WinHTTP never answers (it asks for no logon and reports a script that cannot be
// fetched in time as 12167, not 12002) comes from a scripted resolver in its place: each call
// takes the next answer and is recorded; ERROR_SUCCESS names one proxy.
namespace Scripted {

std::vector<DWORD> answers;
std::vector<WinCommon::AutoProxyRequest> calls;

DWORD Resolve(const WinCommon::AutoProxyRequest& request, std::wstring* proxy) {
    calls.push_back(request);
    const DWORD answer = calls.size() <= answers.size() ? answers[calls.size() - 1] : ERROR_SUCCESS;
    if (answer == ERROR_SUCCESS) *proxy = L"127.0.0.1:3128";
    return answer;
}

// The error that the resolution raised, or ERROR_SUCCESS.
DWORD ResolveOnce(WinCommon::InternetSettings& settings, WinCommon::ProxyList* list) {
    try {
        settings.ResolveAutoProxyForURL(L"https://bugs.example/", true, L"http://pac.example/p.pac", list);
    } catch (const WinCommon::WinException& error) {
        const DWORD* code = boost::get_error_info<WinCommon::win_error_>(error);
        return code ? *code : ERROR_GEN_FAILURE;
    }
    return ERROR_SUCCESS;
}

}  // namespace Scripted

TEST(ProxyResolution, LogonRequestIsRetriedOnceWithAutomaticLogon) {
    const struct {
        std::vector<DWORD> answers;
        DWORD result;
        std::vector<bool> autoLogon;  // of each call
    } cases[] = {
        {{ERROR_WINHTTP_LOGIN_FAILURE, ERROR_SUCCESS}, ERROR_SUCCESS, {false, true}},
        {{ERROR_WINHTTP_LOGIN_FAILURE, ERROR_WINHTTP_LOGIN_FAILURE}, ERROR_WINHTTP_LOGIN_FAILURE, {false, true}},
        {{ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT}, ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, {false}},
        {{ERROR_WINHTTP_TIMEOUT}, ERROR_WINHTTP_TIMEOUT, {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers.front());
        Scripted::answers = c.answers;
        Scripted::calls.clear();
        WinCommon::InternetSettings settings(&Scripted::Resolve);
        WinCommon::ProxyList list;
        EXPECT_EQ(c.result, Scripted::ResolveOnce(settings, &list));
        std::vector<bool> autoLogon;
        for (const auto& call : Scripted::calls) autoLogon.push_back(call.autoLogon);
        EXPECT_EQ(c.autoLogon, autoLogon);
        EXPECT_EQ(c.result == ERROR_SUCCESS ? 1u : 0u, list.size());
    }
}

TEST(ProxyResolution, TimeoutAndFailedDetectionStartTheNextResolutionOnAFreshSession) {
    const struct {
        DWORD error;
        bool freshSession;
    } cases[] = {
        {ERROR_WINHTTP_TIMEOUT, true},
        {ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR, true},
        {ERROR_WINHTTP_AUTODETECTION_FAILED, true},
        {ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, false},
        {ERROR_WINHTTP_NAME_NOT_RESOLVED, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        Scripted::answers = {c.error, ERROR_SUCCESS};
        Scripted::calls.clear();
        WinCommon::InternetSettings settings(&Scripted::Resolve);
        WinCommon::ProxyList list;
        EXPECT_EQ(c.error, Scripted::ResolveOnce(settings, &list));
        EXPECT_EQ(!c.freshSession, settings.HasSession());
        EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), Scripted::ResolveOnce(settings, &list));
        EXPECT_TRUE(settings.HasSession());
        EXPECT_NE(nullptr, Scripted::calls.back().session);
    }
}

}  // namespace
