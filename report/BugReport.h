// The bug report sent after a failed uninstall that the user forces with "send logs" ticked:
// the SOAP call "AddBug", then the upload of the msiexec log with the bug's number.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "report/HttpClient.h"
#include "report/ServiceBugTracking.h"

// How long each step of the report may take in all, however many proxies, redirects and
// retries it goes through: the removal waits for it with "Sending..." on its status line.
constexpr DWORD kSoapDeadlineMs = 60000;
constexpr long kUploadDeadlineMs = 180000;
constexpr long kUploadConnectTimeoutMs = 30000;  // each connection of the upload, within its deadline

// Where the report goes and how long it may take (tests shorten the limits).
struct BugTrackerConfig {
    std::wstring serviceUrl;        // scheme://host[:port][/base]; both endpoints lie beneath it
    std::string serviceNamespace;   // the namespace URI of the service's description
    std::wstring uploadServiceUrl;  // where the upload goes when not beneath serviceUrl (tests)
    std::string caFile;  // UTF-8 path of a CA bundle to verify the upload's server; empty: the machine's trusted roots
    DWORD soapDeadlineMs = kSoapDeadlineMs;
    long uploadConnectTimeoutMs = kUploadConnectTimeoutMs;
    long uploadDeadlineMs = kUploadDeadlineMs;
};

// The build's bug-tracking service with the product's time limits.
BugTrackerConfig DefaultBugTrackerConfig();
// Whether the configuration names a service: a URL and a namespace. Nothing is sent otherwise.
bool IsConfigured(const BugTrackerConfig& config);
std::wstring SoapEndpointUrl(const BugTrackerConfig& config);
std::wstring UploadEndpointUrl(const BugTrackerConfig& config);

// What became of one report; the removal that asked for it never sees it.
struct BugReportOutcome {
    bool skipped = false;  // no service configured: nothing was sent
    HRESULT addBugResult = E_FAIL;
    int clientError = 0;  // WinCommon::SoapClientError of the AddBug call
    bool accepted = false;
    int bugId = 0;
    bool uploadAttempted = false;
    bool uploaded = false;
    std::string error;  // why it stopped, when it did
};

// Settings of the attachment upload.
class CrashHandlerHttpSettings : public http::Settings {
public:
    explicit CrashHandlerHttpSettings(std::string caFile = std::string()) : caFile_(std::move(caFile)) {}
    std::string GetUserAgent() override;
    bool HasCertificate() override { return !caFile_.empty(); }
    std::string GetCertificate() override { return caFile_; }
    // The proxies of the current user's Internet settings; throws WinCommon::WinException when
    // they cannot be read.
    std::vector<http::Proxy> GetProxies(const std::string& url) override;
    http::Credentials GetProxyCredentials(const http::Proxy&) override { return {}; }

private:
    std::string caFile_;
};

// Fills Title, Description, ProductName, ProductVersion and AttachName when the attachment
// exists; otherwise leaves every string nil.
void MakeAddBugParameter(ServiceBugTracking::AddBugParameter& parameter, const std::wstring& description,
                         std::wstring productVersion, std::wstring attachmentPath);

// The upload; true when the last answer is a 2xx to a request that carried the form (a redirect
// posts the form again, and is followed only to https://). Sends nothing without a
// configured service. Never throws; the reason of a failure goes to `error` when given.
bool UploadBugAttachment(const BugTrackerConfig& config, int bugId, std::wstring attachmentPath,
                         std::string* error = nullptr);

// The same to the build's service.
bool UploadBugAttachment(int bugId, std::wstring attachmentPath);

// Files the report with the configured service and returns what became of it; without a
// configured service it sends nothing. A report that is skipped or not sent is written to the
// debugger output and otherwise ignored, so the removal always goes on. Never throws.
BugReportOutcome SendBugReport(const BugTrackerConfig& config, const std::wstring& description,
                               const std::wstring& productVersion, const std::wstring& attachmentPath) noexcept;
// The product's entry: reports to the build's service.
void SendBugReport(std::wstring description, std::wstring productVersion, std::wstring attachmentPath) noexcept;
