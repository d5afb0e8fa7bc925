// The HTTP client against a loopback server: what a request sends, what it keeps of the answer,
// and how a client that serves several operations keeps them apart.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/Utf.h"
#include "report/HttpClient.h"
#include "report/HttpErrors.h"
#include "report/tests/LoopbackServers.h"

namespace {

// Credentials by proxy port; none for a proxy not named.
using CredentialsByPort = std::map<int, http::Credentials>;

// Every answer comes from the constructor's arguments, so each test fixes the proxies, their
// credentials and the CA file the client will see.
class TestSettings : public http::Settings {
public:
    // An empty caFile makes HasCertificate false, which is what every client built by MakeClient
    // gets.
    explicit TestSettings(std::vector<http::Proxy> proxies = {}, CredentialsByPort proxyCredentials = {},
                          std::string caFile = {})
        : proxies_(std::move(proxies)), proxyCredentials_(std::move(proxyCredentials)), caFile_(std::move(caFile)) {}
    // The echo expectations below contain this exact text on their User-Agent line, so changing it
    // means changing them all.
    std::string GetUserAgent() override { return "Vexlo Test"; }
    bool HasCertificate() override { return !caFile_.empty(); }
    std::string GetCertificate() override { return caFile_; }
    // The same list for every URL, in the given order; the proxy tests rely on that order being
    // the order of attempts.
    std::vector<http::Proxy> GetProxies(const std::string&) override { return proxies_; }
    // Looked up by port alone, so the host is ignored; a port missing from the map gets a default
    // Credentials, which is how a proxy "not named" ends up with none.
    http::Credentials GetProxyCredentials(const http::Proxy& proxy) override {
        const auto found = proxyCredentials_.find(proxy.port);
        return found != proxyCredentials_.end() ? found->second : http::Credentials();
    }

private:
    std::vector<http::Proxy> proxies_;
    CredentialsByPort proxyCredentials_;
    std::string caFile_;
};

// A fresh LoopbackServers per test, so the records read through servers.Record start from whatever
// this test alone caused.
class HttpClientTest : public ::testing::Test {
protected:
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(servers.httpPort()) + path; }
    // No CA file is passed here, so these clients are meant for plain HTTP; the HTTPS case builds
    // its own client.
    std::shared_ptr<http::ClientImpl> MakeClient(std::vector<http::Proxy> proxies = {},
                                                 CredentialsByPort proxyCredentials = {}) {
        auto client = std::make_shared<http::ClientImpl>(
            std::make_shared<TestSettings>(std::move(proxies), std::move(proxyCredentials)));
        client->SetTimeouts(5000, 10000);
        return client;
    }
    // The arguments after the request are left empty; the precedence test shows the first two are
    // a read callback and its data, with 3 in the place of the -1 here.
    http::Response Send(http::Client& client, const http::Request& request) {
        return client.Request(request, nullptr, nullptr, -1, nullptr, nullptr, nullptr, nullptr);
    }

    LoopbackServers servers;
};

// One client serves a PUT, a HEAD and a GET in turn; the echo prints "(none)" for a missing X-Test
// and the announced length, so any header, method or body left over from the PUT would show in the
// later answers.
TEST_F(HttpClientTest, LaterOperationsDoNotInheritAnEarlierRequestsOptions) {
    auto client = MakeClient();
    http::Request put;
    put.method = "PUT";
    put.url = Url("/echo/one");
    put.headers["X-Test"] = "first";
    put.body = "hello";
    const http::Response first = Send(*client, put);
    EXPECT_EQ(200, first.status);
    // The echo lists method and path, X-Test, User-Agent, the length (5 for "hello") and then the
    // body itself.
    EXPECT_EQ("PUT /echo/one\nX-Test: first\nUser-Agent: Vexlo Test\nlength: 5\nhello", first.body);

    const http::HeadInfo head = client->Head(Url("/echo/head"));
    const std::string headEcho = "HEAD /echo/head\nX-Test: (none)\nUser-Agent: Vexlo Test\nlength: 0\n";
    // HEAD gets no body, so the length checked is the one the server announces for the echo it
    // would have sent; the test rebuilds that text to get its size.
    EXPECT_EQ(static_cast<int>(headEcho.size()), head.contentLength);
    EXPECT_EQ("text/plain", head.contentType);
    EXPECT_EQ("head", head.fileName);

    http::Request get;
    get.url = Url("/echo/two");
    const http::Response second = Send(*client, get);
    // The method was never set, so GET is the default; X-Test and the body from the PUT must not
    // reappear.
    EXPECT_EQ("GET /echo/two\nX-Test: (none)\nUser-Agent: Vexlo Test\nlength: 0\n", second.body);
}

// Shaped like a libcurl read callback; it only marks that it was asked and returns 0 bytes, so the
// test can tell whether the client ever consulted it.
size_t ReadNothing(char*, size_t, size_t, void* called) {
    *static_cast<bool*>(called) = true;
    return 0;
}

TEST_F(HttpClientTest, BodyTakesPrecedenceOverReadCallbackAndForm) {
    auto client = MakeClient();
    http::Request request;
    request.method = "POST";
    request.url = Url("/echo/precedence");
    request.body = "body wins";
    request.form = {{{http::FormFieldKind::CopyName, "f"}, {http::FormFieldKind::CopyContents, "v"}}};
    bool called = false;
    const http::Response response =
        client->Request(request, &ReadNothing, &called, 3, nullptr, nullptr, nullptr, nullptr);
    // Length 9 is "body wins": neither the form field nor the callback reached the server.
    EXPECT_EQ("POST /echo/precedence\nX-Test: (none)\nUser-Agent: Vexlo Test\nlength: 9\nbody wins", response.body);
    EXPECT_FALSE(called);
}

// /rawheaders sends header lines with uneven spacing; the expected map shows leading blanks
// dropped, only the first colon splitting name from value ("a:b: c"), and exactly these four
// headers kept.
TEST_F(HttpClientTest, HeaderLinesAreReadLeniently) {
    auto client = MakeClient();
    http::Request request;
    request.url = Url("/rawheaders");
    const http::Response response = Send(*client, request);
    EXPECT_EQ("ok", response.body);
    const std::map<std::string, std::string> expected = {
        {"X-Tight", "value"}, {"X-Spaced", "v2"}, {"X-Colons", "a:b: c"}, {"Content-Length", "2"}};
    EXPECT_EQ(expected, response.headers);

    // After a redirect, the headers are those of the final answer. (Redirects are followed only
    // to HTTPS, so this one goes over HTTPS from the start.)
    auto secure = std::make_shared<http::ClientImpl>(std::make_shared<TestSettings>(
        std::vector<http::Proxy>(), CredentialsByPort(), servers.CaFile()));
    request.url = "https://localhost:" + std::to_string(servers.httpsPort()) + "/redirect";
    const http::Response redirected = Send(*secure, request);
    EXPECT_EQ(200, redirected.status);
    // X-First belongs to the redirect's own answer; finding it here would mean headers from both
    // answers were merged.
    EXPECT_EQ(0u, redirected.headers.count("X-First"));
    EXPECT_EQ("text/plain", redirected.headers.at("Content-Type"));
}

TEST_F(HttpClientTest, DownloadsReportEveryFailure) {
    auto client = MakeClient();
    const std::wstring target = servers.folder() + L"\\file.bin";
    const http::DownloadResult result = client->DownloadFile(Url("/download"), target, nullptr);
    EXPECT_EQ(200, result.status);
    std::ifstream file(target.c_str(), std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    // The whole 2048-byte payload must be on disk once the call returns.
    EXPECT_EQ(2048u, content.str().size());

    try {
        // The "missing" folder does not exist, so the file cannot be written; that has to come
        // back as a connection_error with CURLE_WRITE_ERROR, not as a status of 200.
        client->DownloadFile(Url("/download"), servers.folder() + L"\\missing\\file.bin", nullptr);
        ADD_FAILURE() << "an unwritable file was taken as success";
    } catch (const http::connection_error& error) {
        EXPECT_EQ(CURLE_WRITE_ERROR, error.code);
    }
    try {
        client->DownloadFile(Url("/nothing-here"), target, nullptr);
        ADD_FAILURE();
    } catch (const http::server_error& error) {
        EXPECT_EQ(404, error.code);
        EXPECT_STREQ("HTTP Error 404 (Not Found)", error.what());
    }
}

// An exception thrown by the caller's progress callback must not pass through libcurl; the client
// turns it into a cancel_error with CURLE_ABORTED_BY_CALLBACK.
TEST_F(HttpClientTest, CallbackFailuresStopTheTransferWithoutEscaping) {
    auto client = MakeClient();
    try {
        client->DownloadFile(Url("/download"), servers.folder() + L"\\p.bin",
                             [](double, double) -> bool { throw std::runtime_error("from the caller"); });
        ADD_FAILURE();
    } catch (const http::cancel_error& error) {
        EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, error.code);
    }
    http::Form form = {{{http::FormFieldKind::CopyName, "bugId"}, {http::FormFieldKind::CopyContents, "1"}}};
    // Returning false from the progress callback cancels an upload the same way; with no callback
    // the same form goes through and the server records it as a part line.
    EXPECT_THROW(client->UploadForm(Url("/x/AttachManager.ashx"), form, [](double, double) { return false; }),
                 http::cancel_error);
    EXPECT_TRUE(client->UploadForm(Url("/x/AttachManager.ashx"), form, nullptr));
    EXPECT_NE(std::string::npos, servers.Record(L"upload.txt").find("part bugId: 1\n"));
}

TEST_F(HttpClientTest, EmptyUrlIsRefusedBeforeAnythingIsSent) {
    auto client = MakeClient();
    try {
        Send(*client, http::Request());
        ADD_FAILURE();
    } catch (const http::connection_error& error) {
        EXPECT_EQ(CURLE_URL_MALFORMAT, error.code);
        EXPECT_STREQ("URL is empty", error.what());
    }
}

// Ports 1 and 2 on loopback are expected to refuse connections, so only the middle proxy can
// answer.
TEST_F(HttpClientTest, ProxiesAreTriedInTurnUntilOneAnswers) {
    http::Request request;
    request.url = Url("/echo/via");
    // A dead proxy, then the loopback proxy, then one never reached.
    auto client = MakeClient({{1, "127.0.0.1"}, {servers.proxyPort(), "127.0.0.1"}, {2, "127.0.0.1"}});
    EXPECT_EQ(200, Send(*client, request).status);
    // A single record line in absolute-URL form shows the request reached the loopback proxy once
    // and the third proxy was never tried.
    EXPECT_EQ("GET " + Url("/echo/via") + "\n", servers.Record(L"proxy.txt"));

    // When every proxy fails there is no direct attempt.
    auto dead = MakeClient({{1, "127.0.0.1"}, {2, "127.0.0.1"}});
    try {
        Send(*dead, request);
        ADD_FAILURE();
    } catch (const http::connection_error& error) {
        // The error is that of the last proxy; the client never falls back to connecting directly.
        EXPECT_EQ(CURLE_COULDNT_CONNECT, error.code);
    }
}

// A proxy that asks for authorization gets the settings' credentials for it in a second
// attempt; when it refuses them too, the next proxy is tried, which never sees them: each proxy
// gets only its own.
TEST_F(HttpClientTest, ProxyAskingForCredentialsGetsItsOwnOrIsPassedOver) {
    const std::string url = Url("/echo/auth");
    // What the authorizing proxy records for a 407 given to a request without credentials.
    const std::string asked = "407 GET " + url + "\n";
    // The second attempt allows any method, so libcurl first asks once more without credentials
    // to learn which the proxy takes.
    const struct {
        const char* name;
        std::string password;
        std::string record;  // what both proxies recorded, in order
    } cases[] = {
        {"accepted", LoopbackServers::kAuthProxyPassword,
         asked + asked + "GET " + url + " as tester:" + LoopbackServers::kAuthProxyPassword + "\n"},
        {"refused", "wrong", asked + asked + "407 GET " + url + " as tester:wrong\n" + "GET " + url + "\n"},
    };
    // Each case deletes proxy.txt first, so the record holds only that case's attempts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::DeleteFileW((servers.folder() + L"\\proxy.txt").c_str());
        auto client = MakeClient({{servers.authProxyPort(), "127.0.0.1"}, {servers.proxyPort(), "127.0.0.1"}},
                                 {{servers.authProxyPort(), {LoopbackServers::kAuthProxyUser, c.password}}});
        http::Request request;
        request.url = url;
        const http::Response response = Send(*client, request);
        EXPECT_EQ(200, response.status);
        // Position 0 means the body starts with the echo line, whichever proxy carried the
        // request.
        EXPECT_EQ(0u, response.body.find("GET /echo/auth\n")) << response.body;
        // In the refused case the third line is the 407 to the wrong password, and the plain
        // proxy's line carries no credentials at all.
        EXPECT_EQ(c.record, servers.Record(L"proxy.txt"));
    }
}

// Credentials set on the client itself are for every proxy, also after the settings gave one
// proxy its own.
TEST_F(HttpClientTest, ClientsProxyCredentialsGoToEveryProxy) {
    const std::string url = Url("/echo/client-credentials");
    auto client = MakeClient({{servers.authProxyPort(), "127.0.0.1"}, {servers.proxyPort(), "127.0.0.1"}},
                             {{servers.authProxyPort(), {LoopbackServers::kAuthProxyUser, "wrong"}}});
    // Set on the client, these credentials are sent to each proxy, ahead of any the settings give
    // for that proxy's port.
    client->SetProxyCredentials(L"everyone", L"pw");
    http::Request request;
    request.url = url;
    // Expected record: the client's credentials are refused by the authorizing proxy, then the
    // settings' "wrong" ones, and the next proxy still receives the client's credentials.
    EXPECT_EQ(200, Send(*client, request).status);
    // The first 407 already named Basic, so the second attempt sends the credentials at once.
    EXPECT_EQ("407 GET " + url + " as everyone:pw\n407 GET " + url + " as tester:wrong\n" + "GET " + url +
                  " as everyone:pw\n",
              servers.Record(L"proxy.txt"));
}

}  // namespace
