/*
 * Sends a crash report to the configured bug-tracking service in two steps: a SOAP AddBug call
 * creates the bug, then an HTTP form upload attaches the file under the id the service returned.
 * Both endpoints come from BugTrackerConfig, and the upload falls back to serviceUrl when no
 * upload URL is set. Send turns every failure into text in a BugReportOutcome instead of throwing.
 * SendBugReport also writes a note to the debugger output whenever nothing was uploaded.
 * CrashHandlerHttpSettings supplies the HTTP client's user agent and proxies.
 */
#include "report/BugReport.h"

#include <comdef.h>

#include <boost/exception/diagnostic_information.hpp>

#include <filesystem>
#include <sstream>

#include "common/InternetSettings.h"
#include "common/Utf.h"
#include "common/WinException.h"
#include "report/HttpErrors.h"

namespace {

const wchar_t kProductName[] = L"Vexlo PDF Remover";
// Serves both as the outcome's error when the report is skipped and as the message
// UploadBugAttachment throws.
const char kNotConfigured[] = "no bug-tracking service is configured";

std::wstring WithoutTrailingSlash(std::wstring url) {
    while (!url.empty() && url.back() == L'/') url.pop_back();
    return url;
}

// The first pair names the form field; the second carries its value, which with File kind is a
// path and with CopyContents is literal text.
http::FormPart MakePart(const std::string& name, http::FormFieldKind kind, const std::string& value) {
    return {{http::FormFieldKind::CopyName, name}, {kind, value}};
}

// For boost exceptions this includes any error info attached to them, which what() alone would
// drop.
std::string DescribeFailure(const std::exception& error) {
    if (dynamic_cast<const boost::exception*>(&error)) return boost::diagnostic_information(error);
    return error.what();
}

// Why a report did not reach the service, for whoever watches the debugger output.
void NoteNotSent(const std::string& reason) noexcept {
    // Building the wide string can throw, and this function is noexcept, so any failure is
    // swallowed here.
    try {
        ::OutputDebugStringW((L"Bug report not sent: " + WinCommon::ToWide(reason) + L"\n").c_str());
    } catch (...) {
        // Out of memory while building the note: the removal goes on regardless.
    }
}

}  // namespace

// Both the URL and the namespace are required; the upload URL is optional.
bool IsConfigured(const BugTrackerConfig& config) {
    return !config.serviceUrl.empty() && !config.serviceNamespace.empty();
}

std::wstring SoapEndpointUrl(const BugTrackerConfig& config) {
    return WithoutTrailingSlash(config.serviceUrl) + L"/service.asmx";
}

std::wstring UploadEndpointUrl(const BugTrackerConfig& config) {
    const std::wstring& base = config.uploadServiceUrl.empty() ? config.serviceUrl : config.uploadServiceUrl;
    return WithoutTrailingSlash(base) + L"/AttachManager.ashx";
}

std::string CrashHandlerHttpSettings::GetUserAgent() { return WinCommon::ToUtf8(kProductName); }

// Asks the system's internet settings which proxies apply to this URL and converts each entry's
// host to UTF-8 for the HTTP client.
std::vector<http::Proxy> CrashHandlerHttpSettings::GetProxies(const std::string& url) {
    WinCommon::InternetSettings settings;
    WinCommon::ProxyList list;
    settings.GetProxyListForURL(WinCommon::ToWide(url), &list);
    std::vector<http::Proxy> proxies;
    for (const WinCommon::ProxyEntry& entry : list) {
        http::Proxy proxy;
        proxy.port = entry.port;
        proxy.host = WinCommon::ToUtf8(entry.host);
        proxies.push_back(std::move(proxy));
    }
    return proxies;
}

void MakeAddBugParameter(ServiceBugTracking::AddBugParameter& parameter, const std::wstring& description,
                         std::wstring productVersion, std::wstring attachmentPath) {
    std::error_code error;
    // When the attachment does not exist, or its existence cannot be checked, the parameter is
    // left exactly as the caller passed it.
    if (!std::filesystem::exists(std::filesystem::path(attachmentPath), error) || error) return;
    using ServiceBugTracking::MakeBstr;
    parameter.Title = MakeBstr(std::wstring(kProductName) + L" Crash Report");
    parameter.Description = MakeBstr(description);
    parameter.ProductName = MakeBstr(kProductName);
    parameter.ProductVersion = MakeBstr(productVersion);
    parameter.AttachName = MakeBstr(attachmentPath);
}

bool UploadBugAttachment(const BugTrackerConfig& config, int bugId, std::wstring attachmentPath,
                         std::string* error) {
    try {
        if (!IsConfigured(config)) throw std::runtime_error(kNotConfigured);
        auto settings = std::make_shared<CrashHandlerHttpSettings>(config.caFile);
        auto client = std::make_shared<http::ClientImpl>(settings);
        client->SetTimeouts(config.uploadConnectTimeoutMs, config.uploadDeadlineMs);

        http::Request request;
        request.method = "POST";
        request.url = WinCommon::ToUtf8(UploadEndpointUrl(config));
        const std::filesystem::path path(attachmentPath);
        // When the file is missing, the form still goes out, but with only bugId and productName.
        // A filesystem error thrown here is caught below and reported as a failure.
        if (std::filesystem::exists(path)) {
            request.form.push_back(MakePart("sendfile[]", http::FormFieldKind::File,
                                            WinCommon::ToUtf8(attachmentPath)));
            request.form.push_back(MakePart("filename", http::FormFieldKind::CopyContents,
                                            http::FileNameOf(attachmentPath)));
            request.form.push_back(MakePart("submit", http::FormFieldKind::CopyContents, "send"));
        }
        request.form.push_back(MakePart("bugId", http::FormFieldKind::CopyContents, std::to_string(bugId)));
        // The product name is sent in the same UTF-8 form that serves as the user agent.
        request.form.push_back(MakePart("productName", http::FormFieldKind::CopyContents, settings->GetUserAgent()));

        const http::Response response =
            client->Request(request, nullptr, nullptr, -1, nullptr, nullptr, nullptr, nullptr);
        // Uploaded only when the form reached the last server and it took it: a redirect that
        // was not followed, or one after which the form was not sent again, uploaded nothing.
        if (response.status < 200 || response.status > 299)
            throw http::server_error(response.status, response.body, "");
        if (response.method != "POST")
            throw http::server_error(response.status, "the form was not sent to the last server", "");
        return true;
    } catch (const std::exception& failure) {
        // The error pointer is optional; a null pointer means the caller wants only the bool.
        if (error) *error = DescribeFailure(failure);
    } catch (...) {
        if (error) *error = "unknown failure";
    }
    return false;
}

bool UploadBugAttachment(int bugId, std::wstring attachmentPath) {
    // Uses the default configuration and discards the failure text.
    return UploadBugAttachment(DefaultBugTrackerConfig(), bugId, std::move(attachmentPath));
}

namespace {

BugReportOutcome Send(const BugTrackerConfig& config, const std::wstring& description,
                      const std::wstring& productVersion, const std::wstring& attachmentPath) {
    BugReportOutcome outcome;
    // An unconfigured tracker is reported as skipped, with no COM initialisation and no network
    // traffic.
    if (!IsConfigured(config)) {
        outcome.skipped = true;
        outcome.error = kNotConfigured;
        return outcome;
    }
    try {
        // The guard lives for the whole try, so COM stays initialised while the SOAP proxy exists.
        // A _com_error thrown when initialisation fails is caught below.
        WinCommon::ComInitGuard com(COINIT_APARTMENTTHREADED);
        ServiceBugTracking::AddBugResult result;
        {
            ServiceBugTracking::CServiceBugTrackingT<WinCommon::WinINetSoapClient> proxy(
                SoapEndpointUrl(config).c_str(), config.serviceNamespace);
            proxy.SetDeadline(config.soapDeadlineMs);
            ServiceBugTracking::AddBugParameter parameter;
            MakeAddBugParameter(parameter, description, productVersion, attachmentPath);
            outcome.addBugResult = proxy.AddBug(parameter, &result);
            // The client state is recorded even when AddBug succeeds.
            outcome.clientError = proxy.GetClientError();
            if (FAILED(outcome.addBugResult)) {
                std::ostringstream text;
                // This yields text such as "AddBug failed: HRESULT 0x80004005, state
                // <clientError>".
                text << "AddBug failed: HRESULT 0x" << std::hex << static_cast<unsigned long>(outcome.addBugResult)
                     << std::dec << ", state " << outcome.clientError;
                // The fault code and string are added only when the service returned a fault
                // string.
                if (!proxy.GetFault().string.empty())
                    text << ", fault " << WinCommon::ToUtf8(proxy.GetFault().code) << ": "
                         << WinCommon::ToUtf8(proxy.GetFault().string);
                outcome.error = text.str();
                return outcome;
            }
        }
        outcome.bugId = result.Id;
        outcome.accepted = result.Result;
        // On rejection the bug id is still recorded, but no upload is attempted.
        if (!outcome.accepted) {
            outcome.error = "The service did not accept the report";
            return outcome;
        }
        // Set before the call, so the outcome shows an attempt even if the upload then fails; the
        // upload writes its failure into outcome.error.
        outcome.uploadAttempted = true;
        outcome.uploaded = UploadBugAttachment(config, result.Id, attachmentPath, &outcome.error);
    } catch (const _com_error& error) {
        std::ostringstream text;
        text << "COM cannot be initialised: HRESULT 0x" << std::hex << static_cast<unsigned long>(error.Error());
        outcome.error = text.str();
    } catch (const std::exception& error) {
        outcome.error = DescribeFailure(error);
    } catch (...) {
        outcome.error = "unknown failure";
    }
    return outcome;
}

}  // namespace

// Send already catches its own failures, but copying its result into outcome can still run out of
// memory.
BugReportOutcome SendBugReport(const BugTrackerConfig& config, const std::wstring& description,
                               const std::wstring& productVersion, const std::wstring& attachmentPath) noexcept {
    BugReportOutcome outcome;
    try {
        outcome = Send(config, description, productVersion, attachmentPath);
    } catch (...) {
        outcome.error = "unknown failure";  // out of memory while describing the outcome
    }
    // The note is written for skipped, rejected and failed reports alike; an empty error is
    // replaced so the note is never blank.
    if (!outcome.uploaded) NoteNotSent(outcome.error.empty() ? std::string("unknown failure") : outcome.error);
    return outcome;
}

void SendBugReport(std::wstring description, std::wstring productVersion, std::wstring attachmentPath) noexcept {
    // Uses the default configuration and ignores the outcome.
    SendBugReport(DefaultBugTrackerConfig(), description, productVersion, attachmentPath);
}
