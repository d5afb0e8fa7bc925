#include "report/WinINetSoapClient.h"

#include <pugixml.hpp>

#include <algorithm>
#include <sstream>
#include <vector>

#include "common/Utf.h"
#include "report/SoapXml.h"

namespace WinCommon {
namespace {

constexpr size_t kMaxResponseBytes = 4 * 1024 * 1024;  // far above any answer of the service
constexpr HRESULT kHttpStatusFacility = static_cast<HRESULT>(0x80190000);
constexpr int kMaxRedirects = 10;
const HRESULT kDeadlinePassed = HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT);

// A redirect that is not followed ends the call with its status carried in the result; S_OK
// for any other status.
HRESULT RedirectResult(unsigned status) {
    return status >= 300 && status <= 308 ? kHttpStatusFacility | status : S_OK;
}

// The redirects that name a new place for the request.
bool IsRedirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::wstring ElementText(const pugi::xml_node& parent, const char* name) {
    const pugi::xml_node node = Soap::Child(parent, name);
    return node ? ToWide(node.child_value()) : std::wstring();
}

}  // namespace

WinINetSoapClient::WinINetSoapClient(const wchar_t* endpointUrl) {
    if (endpointUrl) ParseUrl(endpointUrl, &endpoint_);  // one that does not parse leaves the defaults
}

WinINetSoapClient::~WinINetSoapClient() {
    ResetCall();
    CloseHandles();
}

bool WinINetSoapClient::ParseUrl(const wchar_t* url, Endpoint* endpoint) {
    URL_COMPONENTSW parts = {};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = 1;
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    if (!::InternetCrackUrlW(url, 0, 0, &parts)) return false;
    Endpoint parsed;
    parsed.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    parsed.port = parts.nPort;
    if (parts.lpszHostName) parsed.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    if (parts.lpszUrlPath) parsed.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) parsed.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    *endpoint = std::move(parsed);
    return true;
}

std::wstring WinINetSoapClient::UrlOf(const Endpoint& endpoint) {
    const bool ipv6 = endpoint.host.find(L':') != std::wstring::npos;
    return (endpoint.secure ? L"https://" : L"http://") + (ipv6 ? L"[" + endpoint.host + L"]" : endpoint.host) +
           L":" + std::to_wstring(endpoint.port) + endpoint.path;
}

void WinINetSoapClient::SetProxy(const std::wstring& proxy, const std::wstring& user, const std::wstring& password) {
    proxy_ = proxy;
    proxyUser_ = user;
    proxyPassword_ = password;
}

void WinINetSoapClient::CloseHandles() {
    request_.reset();
    connection_.reset();
    session_.reset();
}

void WinINetSoapClient::ResetCall() {
    requestText_.clear();
    responseBody_.clear();
    request_.reset();
    fault_ = SoapFault();
    clientError_ = SoapClientOk;
}

unsigned WinINetSoapClient::QueryStatusCode() {
    wchar_t text[255 / sizeof(wchar_t)] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    if (!request_ || !::HttpQueryInfoW(request_.get(), HTTP_QUERY_STATUS_CODE, text, &size, nullptr)) return 0;
    return static_cast<unsigned>(wcstoul(text, nullptr, 10));
}

// The session is kept for the whole call; the connection leads to one host and port.
bool WinINetSoapClient::Connect(const Endpoint& target) {
    request_.reset();
    connection_.reset();
    if (!session_)
        session_.reset(::InternetOpenW(L"VCSoapClient", proxy_.empty() ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_PROXY,
                                       proxy_.empty() ? nullptr : proxy_.c_str(), nullptr, 0));
    if (session_)
        connection_.reset(::InternetConnectW(session_.get(), target.host.c_str(), target.port, nullptr, nullptr,
                                             INTERNET_SERVICE_HTTP, 0, 0));
    if (!session_ || !connection_) {
        CloseHandles();
        clientError_ = SoapClientConnectFailed;
        return false;
    }
    connected_ = target;
    return true;
}

// WinINet limits each step (connecting, sending, each wait for data) on its own; each is given
// what is left of the call's deadline. Set on the session for the handles still to come and on
// the request, from where Wine takes the send and receive limits.
void WinINetSoapClient::LimitSteps(const Deadline& deadline) {
    if (deadline.Unlimited()) return;
    DWORD limit = static_cast<DWORD>(deadline.Within(0));
    for (HINTERNET handle : {session_.get(), request_.get()}) {
        if (!handle) continue;
        for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
            ::InternetSetOptionW(handle, option, &limit, sizeof limit);
    }
}

BOOL WinINetSoapClient::Send(const std::wstring& headers) {
    return ::HttpSendRequestW(request_.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                              const_cast<char*>(requestText_.data()), static_cast<DWORD>(requestText_.size()));
}

// Asks what has come before reading it: a read of a whole buffer waits until the buffer is
// full, however slowly a server sends, so only the deadline would end it.
bool WinINetSoapClient::ReadResponseBody(const Deadline& deadline) {
    responseBody_.clear();
    char buffer[8192];
    for (;;) {
        if (deadline.Expired()) return false;
        LimitSteps(deadline);
        DWORD available = 0;
        if (!::InternetQueryDataAvailable(request_.get(), &available, 0, 0)) return false;
        if (available == 0) return true;
        DWORD read = 0;
        if (!::InternetReadFile(request_.get(), buffer, std::min<DWORD>(available, sizeof buffer), &read)) return false;
        if (read == 0) return true;
        if (responseBody_.size() + read > kMaxResponseBytes) return false;
        responseBody_.append(buffer, read);
    }
}

// Where a redirect answer sends the request, resolved against the place it came from; false
// when it names none, or a place that is not https://.
bool WinINetSoapClient::RedirectTarget(const Endpoint& from, Endpoint* to) {
    std::wstring location(256, L'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(location.size() * sizeof(wchar_t));
        if (::HttpQueryInfoW(request_.get(), HTTP_QUERY_LOCATION, &location[0], &size, nullptr)) {
            location.resize(size / sizeof(wchar_t));
            break;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
        location.resize(size / sizeof(wchar_t) + 1);
    }
    std::wstring combined(2048, L'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(combined.size());
        if (::InternetCombineUrlW(UrlOf(from).c_str(), location.c_str(), &combined[0], &size, 0)) {
            combined.resize(size);
            break;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= combined.size()) return false;
        combined.resize(size + 1);
    }
    Endpoint target;
    if (!ParseUrl(combined.c_str(), &target) || !target.secure || target.host.empty()) return false;
    *to = std::move(target);
    return true;
}

// Opens a request to the target and sends the request text, answering the proxy's request for
// credentials as configured. S_OK when an answer came, whatever its status.
HRESULT WinINetSoapClient::Post(const Endpoint& target, const std::wstring& headers, const Deadline& deadline) {
    if ((!connection_ || !(connected_ == target)) && !Connect(target)) return E_FAIL;

    const wchar_t* acceptTypes[] = {L"text/*", nullptr};
    // Redirects are followed here, not by WinINet, which would follow one to plain http://.
    DWORD flags = INTERNET_FLAG_NO_UI | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_AUTO_REDIRECT;
    if (target.secure) flags |= INTERNET_FLAG_SECURE;
    request_.reset(::HttpOpenRequestW(connection_.get(), L"POST", target.path.c_str(), L"HTTP/1.0", nullptr,
                                      acceptTypes, flags, 0));
    if (!request_) {
        clientError_ = SoapClientRequestFailed;
        return E_FAIL;
    }
    if (securityFlags_ != 0) {
        DWORD current = 0;
        DWORD size = sizeof current;
        ::InternetQueryOptionW(request_.get(), INTERNET_OPTION_SECURITY_FLAGS, &current, &size);
        current |= securityFlags_;
        ::InternetSetOptionW(request_.get(), INTERNET_OPTION_SECURITY_FLAGS, &current, sizeof current);
    }

    bool proxyAuthAllowed = true;
    for (;;) {
        if (deadline.Expired()) return kDeadlinePassed;
        LimitSteps(deadline);
        if (!Send(headers)) {
            if (deadline.Expired()) return kDeadlinePassed;
            const HRESULT redirect = RedirectResult(QueryStatusCode());
            return redirect != S_OK ? redirect : E_FAIL;
        }
        DWORD status = 0;
        DWORD size = sizeof status;
        ::HttpQueryInfoW(request_.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
        if (status != HTTP_STATUS_PROXY_AUTH_REQ || !proxyAuthAllowed) return S_OK;

        const bool haveCredentials = !proxyUser_.empty() || !proxyPassword_.empty();
        if (dialog_ && !haveCredentials) {
            const DWORD answer = ::InternetErrorDlg(parent_, request_.get(), ERROR_INTERNET_INCORRECT_PASSWORD,
                                                    FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                                        FLAGS_ERROR_UI_FLAGS_GENERATE_DATA,
                                                    nullptr);
            if (answer != ERROR_INTERNET_FORCE_RETRY) proxyAuthAllowed = false;
        } else {
            if (haveCredentials) {
                ::InternetSetOptionW(request_.get(), INTERNET_OPTION_PROXY_USERNAME,
                                     const_cast<wchar_t*>(proxyUser_.c_str()), static_cast<DWORD>(proxyUser_.size()));
                ::InternetSetOptionW(request_.get(), INTERNET_OPTION_PROXY_PASSWORD,
                                     const_cast<wchar_t*>(proxyPassword_.c_str()),
                                     static_cast<DWORD>(proxyPassword_.size()));
            }
            proxyAuthAllowed = false;
        }
    }
}

// The deadline covers the whole call: every redirect, proxy round and read of the answer.
// A redirect to https:// posts the request again to the new place (a SOAP call means nothing as
// a GET); one to anywhere else is not followed, so the request never leaves TLS.
HRESULT WinINetSoapClient::SendRequest(const wchar_t* soapActionHeader) {
    const Deadline deadline(static_cast<long>(deadlineMs_));
    std::wstring headers;
    try {
        headers = soapActionHeader ? soapActionHeader : L"";
        headers += L"Content-Type: text/xml; charset=utf-8\r\n";
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }

    Endpoint target = endpoint_;
    unsigned status = 0;
    for (int redirects = 0;; ++redirects) {
        const HRESULT posted = Post(target, headers, deadline);
        if (posted != S_OK) return posted;
        status = QueryStatusCode();
        if (!IsRedirect(status)) break;
        Endpoint next;
        if (redirects == kMaxRedirects || !RedirectTarget(target, &next)) return kHttpStatusFacility | status;
        target = std::move(next);
    }

    if (const HRESULT redirect = RedirectResult(status)) return redirect;
    const bool bodyRead = ReadResponseBody(deadline);
    if (!bodyRead && deadline.Expired()) return kDeadlinePassed;
    if (status == HTTP_STATUS_SERVER_ERROR) {
        clientError_ = SoapClientServerError;
        if (!bodyRead || !ParseFault()) clientError_ = SoapClientFaultParseFailed;
        return E_FAIL;
    }
    // Whatever came is for the caller to parse; a body cut short does not parse.
    if (!bodyRead) responseBody_.clear();
    return S_OK;
}

bool WinINetSoapClient::ParseFault() {
    pugi::xml_document document;
    if (!document.load_buffer(responseBody_.data(), responseBody_.size())) return false;
    const pugi::xml_node fault = Soap::BodyContent(document);
    if (!fault || Soap::LocalName(fault) != "Fault" || Soap::NamespaceOf(fault) != Soap::kEnvelopeNamespace)
        return false;
    fault_.code = ElementText(fault, "faultcode");
    fault_.string = ElementText(fault, "faultstring");
    fault_.actor = ElementText(fault, "faultactor");
    const pugi::xml_node detail = Soap::Child(fault, "detail");
    if (detail) {
        std::ostringstream text;
        for (pugi::xml_node child = detail.first_child(); child; child = child.next_sibling())
            child.print(text, "", pugi::format_raw);
        fault_.detail = ToWide(text.str());
    }
    return true;
}

}  // namespace WinCommon
