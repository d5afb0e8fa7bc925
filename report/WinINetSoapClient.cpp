#include "report/WinINetSoapClient.h"

#include <pugixml.hpp>

#include <sstream>
#include <vector>

#include "common/Utf.h"
#include "report/SoapXml.h"

namespace WinCommon {
namespace {

constexpr size_t kMaxResponseBytes = 4 * 1024 * 1024;  // far above any answer of the service
constexpr HRESULT kHttpStatusFacility = static_cast<HRESULT>(0x80190000);

// A redirect ends the call with its status carried in the result; S_OK for any other status.
HRESULT RedirectResult(unsigned status) {
    return status >= 300 && status <= 308 ? kHttpStatusFacility | status : S_OK;
}

std::wstring ElementText(const pugi::xml_node& parent, const char* name) {
    const pugi::xml_node node = Soap::Child(parent, name);
    return node ? ToWide(node.child_value()) : std::wstring();
}

}  // namespace

WinINetSoapClient::WinINetSoapClient(const wchar_t* endpointUrl) {
    if (!endpointUrl) return;
    URL_COMPONENTSW parts = {};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = 1;
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    if (!::InternetCrackUrlW(endpointUrl, 0, 0, &parts)) return;  // defaults stay
    secure_ = parts.nScheme == INTERNET_SCHEME_HTTPS;
    port_ = parts.nPort;
    if (parts.lpszHostName) host_.assign(parts.lpszHostName, parts.dwHostNameLength);
    if (parts.lpszUrlPath) path_.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) path_.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
}

WinINetSoapClient::~WinINetSoapClient() {
    ResetCall();
    CloseHandles();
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

bool WinINetSoapClient::Connect() {
    session_.reset(::InternetOpenW(L"VCSoapClient", proxy_.empty() ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_PROXY,
                                   proxy_.empty() ? nullptr : proxy_.c_str(), nullptr, 0));
    if (session_ && timeout_ != 0) {
        DWORD timeout = timeout_;
        for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT})
            ::InternetSetOptionW(session_.get(), option, &timeout, sizeof timeout);
    }
    if (session_)
        connection_.reset(::InternetConnectW(session_.get(), host_.c_str(), port_, nullptr, nullptr,
                                             INTERNET_SERVICE_HTTP, 0, 0));
    if (!session_ || !connection_) {
        CloseHandles();
        clientError_ = SoapClientConnectFailed;
        return false;
    }
    return true;
}

BOOL WinINetSoapClient::Send(const std::wstring& headers) {
    return ::HttpSendRequestW(request_.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                              const_cast<char*>(requestText_.data()), static_cast<DWORD>(requestText_.size()));
}

bool WinINetSoapClient::ReadResponseBody() {
    responseBody_.clear();
    char buffer[8192];
    for (;;) {
        DWORD read = 0;
        if (!::InternetReadFile(request_.get(), buffer, sizeof buffer, &read)) return false;
        if (read == 0) return true;
        if (responseBody_.size() + read > kMaxResponseBytes) return false;
        responseBody_.append(buffer, read);
    }
}

HRESULT WinINetSoapClient::SendRequest(const wchar_t* soapActionHeader) {
    if (!connection_ && !Connect()) return E_FAIL;

    std::wstring headers;
    try {
        headers = soapActionHeader ? soapActionHeader : L"";
        headers += L"Content-Type: text/xml; charset=utf-8\r\n";
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }

    const wchar_t* acceptTypes[] = {L"text/*", nullptr};
    DWORD flags = INTERNET_FLAG_NO_UI | INTERNET_FLAG_KEEP_CONNECTION;
    if (secure_) flags |= INTERNET_FLAG_SECURE;
    request_.reset(::HttpOpenRequestW(connection_.get(), L"POST", path_.c_str(), L"HTTP/1.0", nullptr, acceptTypes,
                                      flags, 0));
    if (!request_) {
        clientError_ = SoapClientRequestFailed;
        return E_FAIL;
    }
    if (timeout_ != 0) {
        // Also on the request: Wine takes the send and receive limits only from there.
        DWORD timeout = timeout_;
        for (DWORD option : {INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
            ::InternetSetOptionW(request_.get(), option, &timeout, sizeof timeout);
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
        if (!Send(headers)) {
            const HRESULT redirect = RedirectResult(QueryStatusCode());
            return redirect != S_OK ? redirect : E_FAIL;
        }
        DWORD status = 0;
        DWORD size = sizeof status;
        ::HttpQueryInfoW(request_.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
        if (status != HTTP_STATUS_PROXY_AUTH_REQ || !proxyAuthAllowed) break;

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

    const unsigned status = QueryStatusCode();
    if (const HRESULT redirect = RedirectResult(status)) return redirect;
    const bool bodyRead = ReadResponseBody();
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
