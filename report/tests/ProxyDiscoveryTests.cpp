// Proxies read from the current user's Internet settings, written into the test prefix's
// registry, and the upload going through them.
#include <gtest/gtest.h>

#include <sstream>

#include "common/InternetSettings.h"
#include "common/WinException.h"
#include "common/Utf.h"
#include "report/BugReport.h"
#include "report/tests/LoopbackServers.h"

using WinCommon::ProxyEntry;

namespace {

std::vector<std::pair<std::wstring, int>> Entries(const WinCommon::ProxyList& list) {
    std::vector<std::pair<std::wstring, int>> entries;
    for (const ProxyEntry& entry : list) entries.emplace_back(entry.host, entry.port);
    return entries;
}

// The WinHTTP codes (winhttp.h cannot sit beside the report's wininet.h).
constexpr DWORD kUnableToDownloadScript = 12167;
constexpr DWORD kAutodetectionFailed = 12180;

// Detection asks the machine's network (its DHCP server, and DNS for a "wpad" host), where some
// networks have a detection service. For the cases that need it to fail, detection fails here as
// Wine's WinHTTP fails it on a network without one; scripts are still fetched by WinHTTP, from the
// loopback servers. Counts the detections asked for.
int detectionsAsked = 0;
DWORD ResolveOnANetworkWithoutDetection(const WinCommon::AutoProxyRequest& request, std::wstring* proxy) {
    if (request.autoDetect) {
        ++detectionsAsked;
        if (!request.pacUrl) return kAutodetectionFailed;
    }
    WinCommon::AutoProxyRequest scriptOnly = request;
    scriptOnly.autoDetect = false;
    return WinCommon::ResolveWithWinHttp(scriptOnly, proxy);
}

class ProxyDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override { detectionsAsked = 0; }
    std::vector<std::pair<std::wstring, int>> Lookup(const std::wstring& url,
                                                      WinCommon::AutoProxyResolver resolver = &WinCommon::ResolveWithWinHttp) {
        WinCommon::InternetSettings settings(resolver);
        WinCommon::ProxyList list;
        settings.GetProxyListForURL(url, &list);
        return Entries(list);
    }
    std::string Proxy() const { return "127.0.0.1:" + std::to_string(servers.proxyPort()); }
    std::pair<std::wstring, int> ProxyEntryOf() const { return {L"127.0.0.1", servers.proxyPort()}; }
    std::wstring SecureUrl() const { return servers.HttpsUrl(L"ok") + L"/AttachManager.ashx"; }
    std::string ConnectLine() const { return "CONNECT localhost:" + std::to_string(servers.httpsPort()) + "\n"; }

    // A full report whose upload goes over HTTPS; the SOAP call is plain HTTP.
    BugReportOutcome Report() {
        BugTrackerConfig config;
        config.serviceUrl = servers.HttpUrl(L"ok");
        config.serviceNamespace = "urn:vexlo-test:bug-tracking/";
        config.uploadServiceUrl = servers.HttpsUrl(L"ok");
        config.caFile = servers.CaFile();
        config.soapDeadlineMs = config.uploadConnectTimeoutMs = config.uploadDeadlineMs = 5000;
        const std::wstring log = servers.folder() + L"\\u.log";
        TestSupport::WriteFileText(log, "log");
        return SendBugReport(config, L"d", L"1", log);
    }
    // The requests the proxy tunnelled for the upload.
    std::string Tunnelled() const {
        std::string lines = servers.Record(L"proxy.txt");
        std::string connects;
        std::istringstream stream(lines);
        for (std::string line; std::getline(stream, line);)
            if (line.compare(0, 8, "CONNECT ") == 0) connects += line + "\n";
        return connects;
    }

    LoopbackServers servers;
};

TEST_F(ProxyDiscoveryTest, StaticProxyCarriesTheUpload) {
    ScopedConnectionSettings settings(ScopedConnectionSettings::Proxy, Proxy(), "<local>", "");
    EXPECT_EQ(decltype(Lookup(L""))({ProxyEntryOf()}), Lookup(SecureUrl()));
    const BugReportOutcome outcome = Report();
    EXPECT_TRUE(outcome.uploaded) << outcome.error;
    EXPECT_EQ(ConnectLine(), Tunnelled());
}

TEST_F(ProxyDiscoveryTest, PerSchemeProxiesApplyToTheirScheme) {
    ScopedConnectionSettings settings(ScopedConnectionSettings::Proxy, "http=127.0.0.1:1;https=" + Proxy(), "", "");
    EXPECT_EQ(decltype(Lookup(L""))({{L"127.0.0.1", 1}}), Lookup(L"http://example.invalid/"));
    EXPECT_EQ(decltype(Lookup(L""))({ProxyEntryOf()}), Lookup(SecureUrl()));
    const BugReportOutcome outcome = Report();
    EXPECT_TRUE(outcome.uploaded) << outcome.error;
    EXPECT_EQ(ConnectLine(), Tunnelled());
}

TEST_F(ProxyDiscoveryTest, AutoConfigScriptComesBeforeStaticProxies) {
    const std::string script = WinCommon::ToUtf8(servers.HttpUrl(L"pac")) + "/proxy.pac";
    ScopedConnectionSettings settings(ScopedConnectionSettings::Proxy | ScopedConnectionSettings::AutoConfigUrl,
                                      "127.0.0.1:1", "", script);
    EXPECT_EQ(decltype(Lookup(L""))({ProxyEntryOf(), {L"127.0.0.1", 1}}), Lookup(SecureUrl()));
    const BugReportOutcome outcome = Report();
    EXPECT_TRUE(outcome.uploaded) << outcome.error;
    EXPECT_EQ(ConnectLine(), Tunnelled());
}

TEST_F(ProxyDiscoveryTest, UnreachableScriptAndFailedDetectionLeaveTheStaticProxies) {
    ScopedConnectionSettings settings(ScopedConnectionSettings::Proxy | ScopedConnectionSettings::AutoConfigUrl |
                                          ScopedConnectionSettings::AutoDetect,
                                      Proxy(), "", "http://127.0.0.1:1/none.pac");
    EXPECT_EQ(decltype(Lookup(L""))({ProxyEntryOf()}), Lookup(SecureUrl(), &ResolveOnANetworkWithoutDetection));
    EXPECT_EQ(1, detectionsAsked);
}

TEST_F(ProxyDiscoveryTest, DirectSettingsGiveNoProxy) {
    ScopedConnectionSettings settings(ScopedConnectionSettings::Direct, Proxy(), "", "");
    EXPECT_TRUE(Lookup(SecureUrl()).empty());
    const BugReportOutcome outcome = Report();
    EXPECT_TRUE(outcome.uploaded) << outcome.error;
    EXPECT_EQ("", Tunnelled());
}

// A failed detection closes the resolution's session, so the next resolution starts on a fresh
// one; a script that cannot be fetched leaves it open.
TEST_F(ProxyDiscoveryTest, FailedDetectionStartsTheNextResolutionOnAFreshSession) {
    WinCommon::InternetSettings settings(&ResolveOnANetworkWithoutDetection);
    WinCommon::ProxyList list;
    const std::wstring missingScript = servers.HttpUrl(L"pac") + L"/missing.pac";
    const std::wstring script = servers.HttpUrl(L"pac") + L"/proxy.pac";
    const std::wstring url = SecureUrl();
    auto failure = [&](bool autoDetect, const wchar_t* pacUrl) -> DWORD {
        try {
            settings.ResolveAutoProxyForURL(url.c_str(), autoDetect, pacUrl, &list);
        } catch (const WinCommon::WinException& error) {
            const DWORD* code = boost::get_error_info<WinCommon::win_error_>(error);
            return code ? *code : ERROR_GEN_FAILURE;
        }
        return ERROR_SUCCESS;
    };
    // Wine reports every script it cannot fetch as 12167.
    EXPECT_EQ(kUnableToDownloadScript, failure(false, missingScript.c_str()));
    EXPECT_TRUE(settings.HasSession());
    EXPECT_EQ(kAutodetectionFailed, failure(true, nullptr));
    EXPECT_EQ(1, detectionsAsked);
    EXPECT_FALSE(settings.HasSession());
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), failure(false, script.c_str()));
    EXPECT_TRUE(settings.HasSession());
    EXPECT_EQ(decltype(Lookup(L""))({ProxyEntryOf()}), Entries(list));
}

TEST_F(ProxyDiscoveryTest, DeadProxiesFailTheUploadWithoutGoingDirect) {
    ScopedConnectionSettings settings(ScopedConnectionSettings::Proxy, "127.0.0.1:1;127.0.0.1:2", "", "");
    const BugReportOutcome outcome = Report();
    EXPECT_TRUE(outcome.accepted);
    EXPECT_FALSE(outcome.uploaded);
    EXPECT_EQ("", servers.Record(L"upload.txt"));
}

}  // namespace

