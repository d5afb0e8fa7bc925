// A small HTTP client over libcurl's easy interface: requests with a body, a read callback or a
// multipart form; header-only requests; downloads; form uploads; tried through the proxies
// that its settings give for each URL.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "report/Deadline.h"

namespace http {

struct Proxy {
    int port = -1;  // -1: none given
    std::string host;
};

struct Credentials {
    std::string user;
    std::string password;
};

// How one option of a multipart part is handed to curl_formadd.
enum class FormFieldKind { File = 0, FileName = 1, CopyName = 2, CopyContents = 3, ContentType = 4 };

struct FormField {
    FormFieldKind kind;
    std::string value;  // UTF-8
};
using FormPart = std::vector<FormField>;
using Form = std::vector<FormPart>;

struct Request {
    std::string method;  // when non-empty, replaces the request method
    std::string url;
    Form form;
    std::map<std::string, std::string> headers;
    std::string body;
};

struct Response {
    int status = 0;
    std::string method;  // of the last request sent, after any redirects ("POST" when a form went)
    std::map<std::string, std::string> headers;  // of the final response
    std::string body;
};

struct HeadInfo {
    std::string effectiveUrl;
    std::string fileName;
    std::string contentType;
    int contentLength = -1;
};

struct DownloadResult {
    int status = 0;
    std::string contentType;
};

enum class AuthMethod { None = 0, Basic = 1, Digest = 2, Negotiate = 3, Ntlm = 4, Any = 5 };

// libcurl's time limit for a transfer given what is left of a deadline: never 0 (no limit for
// libcurl) from a deadline that has just passed; 0 only when there is no deadline.
long TransferLimitMs(const WinCommon::Deadline& deadline);

// The last part of a path, or of a URL's path, as UTF-8.
std::string FileNameOf(const std::wstring& path);

// (total, current) byte counts; false stops the transfer.
using ProgressFunction = std::function<bool(double total, double current)>;

// What a client asks of its owner. Objects are owned through a shared_ptr made for the concrete
// type, so the destructor need not be virtual.
class Settings {
public:
    virtual std::string GetUserAgent() = 0;
    // The server and its name are always verified; a certificate text names a CA bundle file
    // to verify against instead of the roots that the machine trusts.
    virtual bool HasCertificate() = 0;
    virtual std::string GetCertificate() = 0;
    virtual std::vector<Proxy> GetProxies(const std::string& url) = 0;
    virtual Credentials GetProxyCredentials(const Proxy& proxy) = 0;

protected:
    ~Settings() = default;
};

class Client {
public:
    virtual ~Client() = default;
    virtual void SetAuthMethod(AuthMethod method) = 0;
    virtual void SetCredentials(const std::wstring& user, const std::wstring& password) = 0;
    virtual void SetProxyCredentials(const std::wstring& user, const std::wstring& password) = 0;
    virtual void SetCookie(const std::string& cookie) = 0;
    virtual void CheckConnection(const std::string& url) = 0;
    // Null callbacks mean the client's own behaviour: the request's body or form is sent and
    // the answer is collected into the response. Any status is returned unchanged.
    virtual Response Request(const http::Request& request, curl_read_callback readCallback, void* readData,
                             curl_off_t size, curl_write_callback writeCallback, void* writeData,
                             curl_progress_callback progressCallback, void* progressData) = 0;
    virtual HeadInfo Head(const std::string& url) = 0;
    // Raises server_error at status 400 and above.
    virtual DownloadResult DownloadFile(const std::string& url, const std::wstring& path,
                                        ProgressFunction progress) = 0;
    // True only when the last answer is a 2xx to a request that carried the form; raises
    // server_error for any other status.
    virtual bool UploadForm(const std::string& url, const Form& form, ProgressFunction progress) = 0;
    virtual void Pause(bool pause) = 0;
};

class ClientImpl : public Client {
public:
    // Raises connection_error (2) when libcurl cannot make a handle.
    explicit ClientImpl(std::shared_ptr<Settings> settings);
    ~ClientImpl() override;
    ClientImpl(const ClientImpl&) = delete;
    ClientImpl& operator=(const ClientImpl&) = delete;

    // Time limits of every later operation: to connect, and one deadline for the whole
    // operation, every proxy and retry included (0: none). A transfer that moves no data for a
    // minute is stopped in any case.
    void SetTimeouts(long connectMs, long deadlineMs);

    void SetAuthMethod(AuthMethod method) override;
    void SetCredentials(const std::wstring& user, const std::wstring& password) override;
    void SetProxyCredentials(const std::wstring& user, const std::wstring& password) override;
    void SetCookie(const std::string& cookie) override;
    void CheckConnection(const std::string& url) override;
    Response Request(const http::Request& request, curl_read_callback readCallback, void* readData,
                     curl_off_t size, curl_write_callback writeCallback, void* writeData,
                     curl_progress_callback progressCallback, void* progressData) override;
    HeadInfo Head(const std::string& url) override;
    DownloadResult DownloadFile(const std::string& url, const std::wstring& path, ProgressFunction progress) override;
    bool UploadForm(const std::string& url, const Form& form, ProgressFunction progress) override;
    void Pause(bool pause) override;

private:
    class Operation;
    class FormPost;

    template <typename T>
    void SetOption(CURLoption option, T value);
    void ApplySslSettings(const std::string& certificate);
    void ApplyTlsFromSettings();
    void ApplyUserAgent();
    void ApplyProgress(curl_progress_callback callback, void* data);
    std::unique_ptr<FormPost> ApplyForm(const Form& form);
    CURLcode Perform(const std::string& url, long connectTimeoutMs);
    CURLcode Perform(const std::string& url) { return Perform(url, connectTimeoutMs_); }
    CURLcode PerformWithin(const WinCommon::Deadline& deadline, long connectTimeoutMs);
    long ResponseCode();
    std::string EffectiveMethod();
    static int CheckServerOnMachineStore(void* client, char*, char*, int, int);

    std::mutex mutex_;
    CURL* handle_ = nullptr;
    long connectTimeoutMs_ = 0;
    long deadlineMs_ = 0;
    // The transfer under way, for the server check that libcurl calls back into.
    const WinCommon::Deadline* deadline_ = nullptr;
    bool serverRefused_ = false;  // the server check refused the last attempt
    std::string serverRefusal_;   // and why, for the debugger output
    std::string proxyUserPassword_;  // SetProxyCredentials' "user:password", for every proxy; empty: none
    std::shared_ptr<Settings> settings_;
};

}  // namespace http
