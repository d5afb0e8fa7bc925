// The whole report against loopback servers: the SOAP call as it appears on the wire, the
// upload's parts, and how each kind of failure ends without reaching the caller.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/Utf.h"
#include "report/BugReport.h"
#include "report/BugTrackerService.h"
#include "report/tests/DebugOutputCapture.h"
#include "report/tests/LoopbackServers.h"

namespace {

// The loopback service answers in whatever namespace the call names.
const char kNamespace[] = "urn:vexlo-test:bug-tracking/";

std::string Element(const std::string& name, const std::string& value) {
    return "<" + name + ">" + value + "</" + name + ">";
}
std::string Nil(const std::string& name) { return "<" + name + " xsi:nil=\"1\"/>"; }

// The envelope that the service must receive for a report with the given five strings, or
// with every string nil.
std::string ExpectedEnvelope(bool filled, const std::string& version = "", const std::string& attachName = "") {
    auto text = [filled](const std::string& name, const std::string& value) {
        return filled ? Element(name, value) : Nil(name);
    };
    return std::string("<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                       "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                       "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                       "<soap:Body><AddBug xmlns=\"") +
           kNamespace + "\"><param>" + text("Title", "Vexlo PDF Remover Crash Report") +
           text("Description", "Error during uninstall modules") + text("ProductName", "Vexlo PDF Remover") +
           text("ProductVersion", version) + Nil("TesterName") + Nil("TesterEmail") + Nil("WindowsVersion") +
           Nil("MSOffice") + Nil("IEVersion") + Nil("FirefoxVersion") + Nil("DefaultBrowser") + Nil("CPU") +
           Element("RAM", "0") + Nil("InstalledPath") + Element("AvailableSpace", "0") + Nil("LicenseKey") +
           text("AttachName", attachName) + Nil("Data") + Element("RegistrySize", "0") + Nil("CurrLan") +
           "</param></AddBug></soap:Body></soap:Envelope>";
}

std::string ExpectedSoapRequest(const std::string& scenario, const std::string& envelope) {
    return "POST /" + scenario + "/service.asmx HTTP/1.0\n" + "SOAPAction: \"" + kNamespace + "AddBug\"\n" +
           "Content-Type: text/xml; charset=utf-8\nUser-Agent: VCSoapClient\nAccept: text/*\n\n" + envelope + "\n";
}

class BugReportTest : public ::testing::Test {
protected:
    // The SOAP call goes over plain HTTP here (over HTTPS, the machine must trust the test CA:
    // see SoapOverHttpsReachesOnlyAServerTheMachineTrusts). The upload goes over HTTPS, checked
    // against the test CA, unless a test asks for plain HTTP.
    BugTrackerConfig Config(const std::wstring& scenario, bool secureUpload = true) const {
        BugTrackerConfig config;
        config.serviceUrl = servers.HttpUrl(scenario);
        config.serviceNamespace = kNamespace;
        if (secureUpload) config.uploadServiceUrl = servers.HttpsUrl(scenario);
        config.caFile = servers.CaFile();
        config.soapDeadlineMs = 3000;
        config.uploadConnectTimeoutMs = 3000;
        config.uploadDeadlineMs = 3000;
        return config;
    }
    std::wstring WriteLog(const std::wstring& name, const std::string& content) const {
        const std::wstring path = servers.folder() + L"\\" + name;
        TestSupport::WriteFileText(path, content);
        return path;
    }
    BugReportOutcome Send(const BugTrackerConfig& config, const std::wstring& log) const {
        return SendBugReport(config, L"Error during uninstall modules", L"16.0.1.2", log);
    }

    LoopbackServers servers;
    // Direct connections unless a test says otherwise; Wine would otherwise try detection.
    ScopedConnectionSettings settings{ScopedConnectionSettings::Direct, "", "", ""};
};

TEST_F(BugReportTest, FullReportFilesTheBugAndUploadsTheLog) {
    const std::wstring log = WriteLog(L"MSI uninstall 1.log", "line one\r\nline two");
    DebugOutputCapture debugOutput;
    const BugReportOutcome outcome = Send(Config(L"ok"), log);

    EXPECT_EQ(S_OK, outcome.addBugResult) << outcome.error;
    EXPECT_TRUE(outcome.accepted);
    EXPECT_EQ(4711, outcome.bugId);
    EXPECT_TRUE(outcome.uploaded) << outcome.error;
    EXPECT_EQ(ExpectedSoapRequest("ok", ExpectedEnvelope(true, "16.0.1.2", WinCommon::ToUtf8(log))),
              servers.Record(L"soap.txt"));
    EXPECT_EQ("POST /ok/AttachManager.ashx\nUser-Agent: Vexlo PDF Remover\nVia-TLS: yes\n"
              "part sendfile[] filename=MSI uninstall 1.log: line one\r\nline two\n"
              "part filename: MSI uninstall 1.log\npart submit: send\npart bugId: 4711\n"
              "part productName: Vexlo PDF Remover\n",
              servers.Record(L"upload.txt"));
    EXPECT_EQ("", debugOutput.Text());  // a report that arrived leaves no note
}

// A configuration without a service URL or without the service's namespace names no service:
// nothing at all goes out, and the skip is written to the debugger output.
TEST_F(BugReportTest, UnconfiguredServiceSendsNothingAndSaysSo) {
    const std::wstring log = WriteLog(L"a.log", "x");
    BugTrackerConfig noUrl = Config(L"ok");
    noUrl.serviceUrl.clear();
    noUrl.uploadServiceUrl.clear();
    BugTrackerConfig noNamespace = Config(L"ok");
    noNamespace.serviceNamespace.clear();
    const std::pair<const char*, BugTrackerConfig> cases[] = {
        {"nothing", BugTrackerConfig()}, {"no URL", noUrl}, {"no namespace", noNamespace}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_FALSE(IsConfigured(c.second));
        DebugOutputCapture debugOutput;
        const BugReportOutcome outcome = Send(c.second, log);
        EXPECT_TRUE(outcome.skipped);
        EXPECT_FALSE(outcome.uploadAttempted);
        EXPECT_EQ("Bug report not sent: no bug-tracking service is configured\n", debugOutput.Text());
    }
    EXPECT_TRUE(IsConfigured(Config(L"ok")));
    std::string error;
    EXPECT_FALSE(UploadBugAttachment(noNamespace, 1, log, &error));
    EXPECT_EQ("no bug-tracking service is configured", error);
    EXPECT_EQ("", servers.Record(L"soap.txt"));
    EXPECT_EQ("", servers.Record(L"upload.txt"));
}

TEST_F(BugReportTest, LogWithANonAsciiNameIsUploaded) {
    const std::wstring log = WriteLog(L"Deinstallation \u00DCbersicht \u65E5\u672C.log", "inhalt");
    const BugReportOutcome outcome = Send(Config(L"ok"), log);
    EXPECT_TRUE(outcome.uploaded) << outcome.error;
    const std::string name = "Deinstallation \xC3\x9C" "bersicht \xE6\x97\xA5\xE6\x9C\xAC.log";
    EXPECT_NE(std::string::npos, servers.Record(L"upload.txt").find("filename=" + name + ": inhalt\n"))
        << servers.Record(L"upload.txt");
    EXPECT_NE(std::string::npos, servers.Record(L"soap.txt").find("&#x00DC;bersicht &#x65E5;&#x672C;.log</AttachName>"));
}

// COM set up for the other model on the calling thread is accepted as it is.
TEST_F(BugReportTest, ReportRunsOnAThreadInTheMultithreadedApartment) {
    ASSERT_EQ(S_OK, ::CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    const BugReportOutcome outcome = Send(Config(L"ok", false), WriteLog(L"a.log", "x"));
    EXPECT_TRUE(outcome.uploaded) << outcome.error;
    // Still initialised once: the report neither added nor took away a reference.
    EXPECT_EQ(S_FALSE, ::CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    ::CoUninitialize();
    ::CoUninitialize();
}

TEST_F(BugReportTest, MissingLogSendsNilStringsAndOnlyTheNumber) {
    const BugReportOutcome outcome = Send(Config(L"ok", false), servers.folder() + L"\\absent.log");
    EXPECT_TRUE(outcome.uploaded) << outcome.error;
    EXPECT_EQ(ExpectedSoapRequest("ok", ExpectedEnvelope(false)), servers.Record(L"soap.txt"));
    EXPECT_EQ("POST /ok/AttachManager.ashx\nUser-Agent: Vexlo PDF Remover\nVia-TLS: no\n"
              "part bugId: 4711\npart productName: Vexlo PDF Remover\n",
              servers.Record(L"upload.txt"));
}

TEST_F(BugReportTest, BugNumbersNegativeOrAbsentAreUploadedAsTheyCame) {
    const std::wstring log = WriteLog(L"a.log", "x");
    for (const auto& c : {std::make_pair(L"negative", -42), std::make_pair(L"noid", 0)}) {
        const BugReportOutcome outcome = Send(Config(c.first, false), log);
        EXPECT_TRUE(outcome.uploaded) << outcome.error;
        EXPECT_EQ(c.second, outcome.bugId);
        EXPECT_NE(std::string::npos, servers.Record(L"upload.txt").find("part bugId: " + std::to_string(c.second) + "\n"));
    }
}

// What the SOAP call answers decides whether an upload follows; no failure leaves the call.
TEST_F(BugReportTest, FailedOrRefusedCallsSkipTheUpload) {
    struct Case {
        const wchar_t* scenario;
        HRESULT result;
        int clientError;
    };
    const Case cases[] = {
        {L"refused", S_OK, WinCommon::SoapClientOk},
        {L"fault", E_FAIL, WinCommon::SoapClientServerError},
        {L"badfault", E_FAIL, WinCommon::SoapClientFaultParseFailed},
        {L"redirect", static_cast<HRESULT>(0x8019012E), WinCommon::SoapClientOk},
        {L"notfound", E_FAIL, WinCommon::SoapClientParseFailed},
        {L"wrongns", E_FAIL, WinCommon::SoapClientParseFailed},
    };
    const std::wstring log = WriteLog(L"a.log", "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(WinCommon::ToUtf8(c.scenario));
        DebugOutputCapture debugOutput;
        const BugReportOutcome outcome = Send(Config(c.scenario, false), log);
        EXPECT_EQ(c.result, outcome.addBugResult) << outcome.error;
        EXPECT_EQ(c.clientError, outcome.clientError);
        EXPECT_FALSE(outcome.accepted);
        EXPECT_FALSE(outcome.uploadAttempted);
        EXPECT_FALSE(outcome.error.empty());
        EXPECT_EQ("Bug report not sent: " + outcome.error + "\n", debugOutput.Text());
    }
    EXPECT_EQ("", servers.Record(L"upload.txt"));
    EXPECT_NE(std::string::npos, Send(Config(L"fault", false), log).error.find("Database is down"));
}

TEST_F(BugReportTest, FailedUploadsAreReportedWithTheServersText) {
    const std::wstring log = WriteLog(L"a.log", "x");
    const std::pair<const wchar_t*, std::string> cases[] = {
        {L"uploadfail", "attachments are full"},
        {L"uploadempty404", "HTTP Error 404 (Not Found)"},
    };
    for (const auto& c : cases) {
        const BugReportOutcome outcome = Send(Config(c.first), log);
        EXPECT_TRUE(outcome.accepted);
        EXPECT_TRUE(outcome.uploadAttempted);
        EXPECT_FALSE(outcome.uploaded);
        EXPECT_NE(std::string::npos, outcome.error.find(c.second)) << outcome.error;
    }
}

// The SOAP call has one deadline for all of it: a server that never answers, and one that
// answers a byte at a time (each wait for data short, the whole endless), are both left when it
// passes, and no upload follows.
TEST_F(BugReportTest, SoapCallEndsAtItsDeadline) {
    const std::wstring log = WriteLog(L"a.log", "x");
    for (const wchar_t* scenario : {L"soapstall", L"soaptrickle"}) {
        SCOPED_TRACE(WinCommon::ToUtf8(scenario));
        const BugReportOutcome outcome = Send(Config(scenario, false), log);
        EXPECT_TRUE(FAILED(outcome.addBugResult)) << outcome.error;
        EXPECT_FALSE(outcome.uploadAttempted);
    }
    // The trickled answer was left before the server stopped sending it.
    EXPECT_EQ("client left\n", servers.AwaitRecord(L"trickle.txt"));
    const std::string soap = servers.Record(L"soap.txt");
    EXPECT_NE(std::string::npos, soap.find("POST /soapstall/service.asmx "));
    EXPECT_NE(std::string::npos, soap.find("POST /soaptrickle/service.asmx "));
    EXPECT_EQ("", servers.Record(L"upload.txt"));
}

// The deadline holds however WinINet is held: a server that sends the status line and then
// header lines a byte at a time keeps the request from ever completing, each wait for data
// short. The call ends at its deadline all the same, while the server is still sending.
TEST_F(BugReportTest, SoapCallEndsAtItsDeadlineWhileTheAnswersHeadTrickles) {
    const BugReportOutcome outcome = Send(Config(L"soaptricklehead", false), WriteLog(L"a.log", "x"));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT), outcome.addBugResult) << outcome.error;
    EXPECT_FALSE(outcome.uploadAttempted);
    // The server writes its record only when it stops: the call did not wait for that.
    EXPECT_EQ("", servers.Record(L"trickle-head.txt"));
    EXPECT_NE(std::string::npos, servers.Record(L"soap.txt").find("POST /soaptricklehead/service.asmx "));
}

// The log counts as uploaded only when the last answer is a 2xx to a request that carried the
// form. Every redirect to HTTPS posts the form again (a 301, 302 or 303 would otherwise become
// a GET, or a bare "POST", without it); a redirect that names no place is not followed and
// uploaded nothing.
TEST_F(BugReportTest, UploadCountsOnlyWhenTheFormReachedALastServerThatTookIt) {
    const std::wstring log = WriteLog(L"a.log", "x");
    const std::string posted = "POST /ok/AttachManager.ashx\nUser-Agent: Vexlo PDF Remover\nVia-TLS: yes\n"
                               "part sendfile[] filename=a.log: x\npart filename: a.log\npart submit: send\n"
                               "part bugId: 4711\npart productName: Vexlo PDF Remover\n";
    const struct {
        const wchar_t* scenario;
        bool uploaded;
        std::string recorded;  // what the upload endpoint received
    } cases[] = {
        {L"tohttps301", true, posted},
        {L"tohttps302", true, posted},
        {L"tohttps303", true, posted},
        {L"tohttps307", true, posted},
        {L"tohttps308", true, posted},
        {L"uploadnolocation", false, "POST /uploadnolocation/AttachManager.ashx\nUser-Agent: Vexlo PDF Remover\n"
                                     "Via-TLS: yes\npart sendfile[] filename=a.log: x\npart filename: a.log\n"
                                     "part submit: send\npart bugId: 4711\npart productName: Vexlo PDF Remover\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WinCommon::ToUtf8(c.scenario));
        const size_t before = servers.Record(L"upload.txt").size();
        BugTrackerConfig config = Config(L"ok");
        config.uploadServiceUrl = servers.HttpsUrl(c.scenario);
        const BugReportOutcome outcome = Send(config, log);
        EXPECT_TRUE(outcome.accepted) << outcome.error;
        EXPECT_EQ(c.uploaded, outcome.uploaded) << outcome.error;
        if (!c.uploaded) {
            EXPECT_NE(std::string::npos, outcome.error.find("HTTP Error 302")) << outcome.error;
        }
        EXPECT_EQ(c.recorded, servers.Record(L"upload.txt").substr(before));
    }
}

// The upload has one deadline for every proxy and retry: the first of two proxies that accept
// and never answer holds it until the deadline, and the second is never tried.
TEST_F(BugReportTest, UploadThroughStalledProxiesEndsAtOneDeadline) {
    const std::string first = std::to_string(servers.silentPort(0));
    const std::string second = std::to_string(servers.silentPort(1));
    ScopedConnectionSettings proxies(ScopedConnectionSettings::Proxy, "127.0.0.1:" + first + ";127.0.0.1:" + second,
                                     "", "");
    BugTrackerConfig config = Config(L"ok");  // the SOAP call goes direct: WinINet reads other settings
    const BugReportOutcome outcome = Send(config, WriteLog(L"a.log", "x"));
    EXPECT_TRUE(outcome.accepted) << outcome.error;
    EXPECT_TRUE(outcome.uploadAttempted);
    EXPECT_FALSE(outcome.uploaded);
    EXPECT_NE(std::string::npos, outcome.error.find("Curl error:28")) << outcome.error;
    EXPECT_EQ("accepted " + first + "\n", servers.Record(L"silent.txt"));

    // A stalled upload server directly: the same deadline ends it.
    const BugReportOutcome direct = Send(Config(L"uploadstall"), WriteLog(L"b.log", "x"));
    EXPECT_TRUE(direct.accepted);
    EXPECT_FALSE(direct.uploaded);
    EXPECT_NE(std::string::npos, direct.error.find("Curl error:28")) << direct.error;
}

// A redirect never takes the report off TLS: neither the SOAP call nor the upload (whose 307 and
// 308 would post the log again) follows one to plain HTTP, while one to HTTPS is followed.
TEST_F(BugReportTest, RedirectsToPlainHttpAreNotFollowed) {
    // Before any certificate is checked: Wine's chain engine reads the Root store once per process.
    ScopedTrustedRoot trusted(servers.CaFile());
    const std::wstring log = WriteLog(L"a.log", "x");
    struct Case {
        const wchar_t* scenario;
        unsigned status;
    };
    for (const Case& c : {Case{L"redirect302", 302}, Case{L"redirect307", 307}, Case{L"redirect308", 308}}) {
        SCOPED_TRACE(WinCommon::ToUtf8(c.scenario));
        BugTrackerConfig soapOverTls = Config(c.scenario);
        soapOverTls.serviceUrl = servers.HttpsUrl(c.scenario);
        soapOverTls.uploadServiceUrl.clear();
        soapOverTls.caFile.clear();  // the product's settings
        const BugReportOutcome soap = Send(soapOverTls, log);
        EXPECT_EQ(static_cast<HRESULT>(0x80190000 | c.status), soap.addBugResult) << soap.error;
        EXPECT_FALSE(soap.uploadAttempted);

        for (const std::string& caFile : {std::string(), servers.CaFile()}) {
            BugTrackerConfig upload = Config(L"ok");
            upload.uploadServiceUrl = servers.HttpsUrl(c.scenario);
            upload.caFile = caFile;
            const BugReportOutcome outcome = Send(upload, log);
            EXPECT_TRUE(outcome.accepted) << outcome.error;
            EXPECT_FALSE(outcome.uploaded);
            EXPECT_NE(std::string::npos, outcome.error.find("Curl error:1 ")) << outcome.error;
        }
    }
    // Each endpoint answered with its redirect (3 x (SOAP + 2 uploads)); nothing reached plain HTTP.
    const std::string redirected = servers.Record(L"redirected.txt");
    EXPECT_EQ(9, std::count(redirected.begin(), redirected.end(), '\n')) << redirected;
    EXPECT_EQ("", servers.Record(L"landed.txt"));
    EXPECT_EQ("", servers.Record(L"upload.txt"));

    // A redirect to HTTPS is followed by both, the request posted again.
    BugTrackerConfig toTls = Config(L"tohttps307");
    toTls.serviceUrl = servers.HttpsUrl(L"tohttps307");
    toTls.uploadServiceUrl.clear();
    toTls.caFile.clear();
    const BugReportOutcome followed = Send(toTls, log);
    EXPECT_EQ(S_OK, followed.addBugResult) << followed.error;
    EXPECT_TRUE(followed.uploaded) << followed.error;
    EXPECT_EQ(0u, servers.Record(L"soap.txt").find("POST /ok/service.asmx HTTP/1.0\n"));
    EXPECT_EQ(0u, servers.Record(L"upload.txt").find("POST /ok/AttachManager.ashx\n"));
}

// The upload with the product's own settings (no CA file of its own) is sent only to a server
// that a root the machine trusts vouches for under the name it was asked for. Wine's Schannel
// checks neither, so this holds only through the client's own check.
TEST_F(BugReportTest, UploadWithTheProductsSettingsReachesOnlyAServerTheMachineTrusts) {
    // Before any certificate is checked: Wine's chain engine reads the Root store once per process.
    ScopedTrustedRoot trusted(servers.CaFile());
    const std::wstring log = WriteLog(L"a.log", "x");
    const struct {
        const char* name;
        std::wstring url;
        bool uploaded;
    } cases[] = {
        {"another CA", servers.HttpsUrl(L"ok", LoopbackServers::Certificate::Foreign), false},
        {"another name", servers.HttpsUrlByAddress(L"ok"), false},
        {"trusted", servers.HttpsUrl(L"ok"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BugTrackerConfig config = Config(L"ok");
        config.uploadServiceUrl = c.url;
        config.caFile.clear();
        std::string error;
        EXPECT_EQ(c.uploaded, UploadBugAttachment(config, 5, log, &error)) << error;
        if (!c.uploaded) {
            EXPECT_NE(std::string::npos, error.find("Unable to establish SSL connection. Curl error:60")) << error;
        }
    }
    // Only the trusted server received the log.
    EXPECT_EQ("POST /ok/AttachManager.ashx\nUser-Agent: Vexlo PDF Remover\nVia-TLS: yes\n"
              "part sendfile[] filename=a.log: x\npart filename: a.log\npart submit: send\npart bugId: 5\n"
              "part productName: Vexlo PDF Remover\n",
              servers.Record(L"upload.txt"));
}

// The SOAP call over HTTPS, as a real build makes it: WinINet takes the server only when a root
// that the machine trusts vouches for it under the name it was asked for. The upload follows
// over HTTPS beneath the same URL, verified against the system's store.
TEST_F(BugReportTest, SoapOverHttpsReachesOnlyAServerTheMachineTrusts) {
    // Before any certificate is checked: Wine's chain engine reads the Root store once per process.
    auto trusted = std::make_unique<ScopedTrustedRoot>(servers.CaFile());
    ASSERT_TRUE(ScopedTrustedRoot::Holds(servers.CaFile()));
    const std::wstring log = WriteLog(L"a.log", "x");
    auto secureConfig = [this](const std::wstring& url) {
        BugTrackerConfig config = Config(L"ok");
        config.serviceUrl = url;
        config.uploadServiceUrl.clear();
        config.caFile.clear();
        return config;
    };
    const BugReportOutcome outcome = Send(secureConfig(servers.HttpsUrl(L"ok")), log);
    EXPECT_EQ(S_OK, outcome.addBugResult) << outcome.error;
    EXPECT_TRUE(outcome.uploaded) << outcome.error;
    EXPECT_EQ(0u, servers.Record(L"soap.txt").find("POST /ok/service.asmx HTTP/1.0\n"));
    EXPECT_NE(std::string::npos, servers.Record(L"upload.txt").find("Via-TLS: yes\n"));

    const std::pair<const char*, std::wstring> refused[] = {
        {"another CA", servers.HttpsUrl(L"ok", LoopbackServers::Certificate::Foreign)},
        {"another name", servers.HttpsUrlByAddress(L"ok")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.first);
        const BugReportOutcome outcome = Send(secureConfig(c.second), log);
        EXPECT_TRUE(FAILED(outcome.addBugResult));
        EXPECT_FALSE(outcome.uploadAttempted);
    }
    // Only the trusted call arrived.
    const std::string soap = servers.Record(L"soap.txt");
    EXPECT_EQ(soap.find("POST "), soap.rfind("POST "));

    trusted.reset();
    EXPECT_FALSE(ScopedTrustedRoot::Holds(servers.CaFile()));  // the prefix as it was
}

TEST_F(BugReportTest, UploadRefusesAServerItCannotVerify) {
    const std::wstring log = WriteLog(L"a.log", "x");
    BugTrackerConfig otherCa = Config(L"ok");
    otherCa.caFile = servers.OtherCaFile();
    BugTrackerConfig otherName = Config(L"ok");
    otherName.uploadServiceUrl = servers.HttpsUrlByAddress(L"ok");
    for (const auto& c : {std::make_pair("another CA", otherCa), std::make_pair("another name", otherName)}) {
        SCOPED_TRACE(c.first);
        const BugReportOutcome outcome = Send(c.second, log);
        EXPECT_TRUE(outcome.accepted);
        EXPECT_FALSE(outcome.uploaded);
        EXPECT_NE(std::string::npos, outcome.error.find("Unable to establish SSL connection")) << outcome.error;
    }
    EXPECT_EQ("", servers.Record(L"upload.txt"));
}

TEST_F(BugReportTest, UnreachableServiceEndsQuietly) {
    BugTrackerConfig config = Config(L"ok", false);
    config.serviceUrl = L"http://127.0.0.1:1/ok";
    const BugReportOutcome outcome = Send(config, WriteLog(L"a.log", "x"));
    EXPECT_TRUE(FAILED(outcome.addBugResult));
    EXPECT_FALSE(outcome.uploadAttempted);
}

TEST(BugReportConfig, ProductUsesTheBuildsServiceWithTimeLimits) {
    const BugTrackerConfig config = DefaultBugTrackerConfig();
    EXPECT_EQ(WinCommon::ToWide(BugTrackerService::kUrl), config.serviceUrl);
    EXPECT_EQ(BugTrackerService::kNamespace, config.serviceNamespace);
    EXPECT_TRUE(config.uploadServiceUrl.empty());  // both endpoints beneath the one URL
    EXPECT_TRUE(config.caFile.empty());  // the system's store
    EXPECT_EQ(kSoapDeadlineMs, config.soapDeadlineMs);
    BugTrackerConfig release;
    release.serviceUrl = L"https://tracker.example/bugs/";
    EXPECT_EQ(L"https://tracker.example/bugs/service.asmx", SoapEndpointUrl(release));
    EXPECT_EQ(L"https://tracker.example/bugs/AttachManager.ashx", UploadEndpointUrl(release));
    EXPECT_EQ(kUploadConnectTimeoutMs, config.uploadConnectTimeoutMs);
    EXPECT_EQ(kUploadDeadlineMs, config.uploadDeadlineMs);
}

}  // namespace
