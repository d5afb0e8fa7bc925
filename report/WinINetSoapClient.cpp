#include "report/WinINetSoapClient.h"

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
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

// The thread that runs a call and the caller that waits for it share this object; whichever
// lets go last frees it. Once the caller has left (Abandon), it has closed the handles, and the
// thread neither closes them again nor starts anything new on them: it only comes back out of
// WinINet and ends.
class WinINetSoapClient::Exchange {
public:
    struct Settings {
        Endpoint endpoint;
        std::wstring proxy;
        std::wstring proxyUser;
        std::wstring proxyPassword;
        DWORD securityFlags = 0;
        bool dialog = false;
        HWND parent = nullptr;
    };

    ~Exchange() {
        // Request, connection, session: children before their parent.
        request_.reset();
        connection_.reset();
        session_.reset();
    }

    // Before the thread starts: what it sends and where.
    void Prepare(Settings settings, const std::string& requestText, std::wstring headers, const Deadline& deadline) {
        settings_ = std::move(settings);
        requestText_ = requestText;
        headers_ = std::move(headers);
        deadline_ = deadline;
        done_ = false;
        result_ = E_FAIL;
        clientError_ = SoapClientOk;
        bodyRead_ = false;
        body_.clear();
    }

    // On the call's thread.
    void Run() noexcept {
        HRESULT result = E_OUTOFMEMORY;
        try {
            result = Call();
        } catch (...) {
            // Out of memory on the way: the call fails.
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (abandoned_) {
            // The caller closed these when it left.
            (void)request_.release();
            (void)connection_.release();
            (void)session_.release();
        }
        result_ = result;
        done_ = true;
        doneChanged_.notify_all();
    }

    // On the caller's thread: true when the call ended before its deadline.
    bool WaitUntilDone(const Deadline& deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (deadline.Unlimited()) {
            doneChanged_.wait(lock, [this] { return done_; });
            return true;
        }
        while (!done_) {
            if (deadline.Expired()) return false;
            doneChanged_.wait_for(lock, std::chrono::milliseconds(deadline.Within(0)));
        }
        return true;
    }

    // Leaves a call that has not ended: closing its handles makes WinINet give up where it
    // can. False when the call ended after all; its results then stand.
    bool Abandon() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_) return false;
        abandoned_ = true;
        for (HINTERNET handle : {request_.get(), connection_.get(), session_.get()})
            if (handle) ::InternetCloseHandle(handle);
        return true;
    }

    // After the call ended (WaitUntilDone answered true).
    HRESULT Result() const { return result_; }
    int ClientError() const { return clientError_; }
    bool BodyRead() const { return bodyRead_; }
    std::string TakeBody() { return std::move(body_); }

    unsigned QueryStatusCode() {
        wchar_t text[255 / sizeof(wchar_t)] = {};
        DWORD size = sizeof text - sizeof(wchar_t);
        if (!request_ || !::HttpQueryInfoW(request_.get(), HTTP_QUERY_STATUS_CODE, text, &size, nullptr)) return 0;
        return static_cast<unsigned>(wcstoul(text, nullptr, 10));
    }

    void CloseRequest() { Replace(request_, nullptr); }

private:
    bool Abandoned() {
        std::lock_guard<std::mutex> lock(mutex_);
        return abandoned_;
    }

    // Every change of a handle goes through here, so a handle that the caller closed when it
    // left is never closed again, and none is opened after it left.
    bool Replace(UniqueInternetHandle& slot, HINTERNET fresh) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (abandoned_) {
            lock.unlock();
            if (fresh) ::InternetCloseHandle(fresh);
            return false;
        }
        slot.reset(fresh);
        return fresh != nullptr;
    }

    void CloseAll() {
        Replace(request_, nullptr);
        Replace(connection_, nullptr);
        Replace(session_, nullptr);
    }

    HRESULT Call();
    bool Connect(const Endpoint& target);
    HRESULT Post(const Endpoint& target);
    BOOL Send();
    bool RedirectTarget(const Endpoint& from, Endpoint* to);
    void LimitSteps();
    bool ReadResponseBody();

    Settings settings_;
    std::string requestText_;
    std::wstring headers_;
    Deadline deadline_{0};
    Endpoint connected_;  // where the connection handle leads

    UniqueInternetHandle session_;
    UniqueInternetHandle connection_;
    UniqueInternetHandle request_;

    // Written by the call's thread, read by the caller once done_ is set.
    HRESULT result_ = E_FAIL;
    int clientError_ = SoapClientOk;
    bool bodyRead_ = false;
    std::string body_;

    std::mutex mutex_;
    std::condition_variable doneChanged_;
    bool done_ = true;
    bool abandoned_ = false;
};

// The session is kept for the whole call; the connection leads to one host and port.
bool WinINetSoapClient::Exchange::Connect(const Endpoint& target) {
    Replace(request_, nullptr);
    Replace(connection_, nullptr);
    if (!session_) {
        const bool preconfigured = settings_.proxy.empty();
        Replace(session_, ::InternetOpenW(L"VCSoapClient", preconfigured ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_PROXY,
                                          preconfigured ? nullptr : settings_.proxy.c_str(), nullptr, 0));
    }
    if (session_)
        Replace(connection_, ::InternetConnectW(session_.get(), target.host.c_str(), target.port, nullptr, nullptr,
                                                INTERNET_SERVICE_HTTP, 0, 0));
    if (!session_ || !connection_) {
        CloseAll();
        clientError_ = SoapClientConnectFailed;
        return false;
    }
    connected_ = target;
    return true;
}

// WinINet limits each step (connecting, sending, each wait for data) on its own; each is given
// what is left of the call's deadline. Set on the session for the handles still to come and on
// the request, from where Wine takes the send and receive limits.
void WinINetSoapClient::Exchange::LimitSteps() {
    if (deadline_.Unlimited()) return;
    DWORD limit = static_cast<DWORD>(deadline_.Within(0));
    for (HINTERNET handle : {session_.get(), request_.get()}) {
        if (!handle) continue;
        for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
            ::InternetSetOptionW(handle, option, &limit, sizeof limit);
    }
}

BOOL WinINetSoapClient::Exchange::Send() {
    return ::HttpSendRequestW(request_.get(), headers_.c_str(), static_cast<DWORD>(headers_.size()),
                              const_cast<char*>(requestText_.data()), static_cast<DWORD>(requestText_.size()));
}

// Asks what has come before reading it: a read of a whole buffer waits until the buffer is
// full, however slowly a server sends, so only the deadline would end it.
bool WinINetSoapClient::Exchange::ReadResponseBody() {
    body_.clear();
    char buffer[8192];
    for (;;) {
        if (deadline_.Expired() || Abandoned()) return false;
        LimitSteps();
        DWORD available = 0;
        if (!::InternetQueryDataAvailable(request_.get(), &available, 0, 0)) return false;
        if (available == 0) return true;
        if (Abandoned()) return false;
        DWORD read = 0;
        if (!::InternetReadFile(request_.get(), buffer, std::min<DWORD>(available, sizeof buffer), &read)) return false;
        if (read == 0) return true;
        if (body_.size() + read > kMaxResponseBytes) return false;
        body_.append(buffer, read);
    }
}

// Where a redirect answer sends the request, resolved against the place it came from; false
// when it names none, or a place that is not https://.
bool WinINetSoapClient::Exchange::RedirectTarget(const Endpoint& from, Endpoint* to) {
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
HRESULT WinINetSoapClient::Exchange::Post(const Endpoint& target) {
    if ((!connection_ || !(connected_ == target)) && !Connect(target)) return E_FAIL;

    const wchar_t* acceptTypes[] = {L"text/*", nullptr};
    // Redirects are followed here, not by WinINet, which would follow one to plain http://.
    DWORD flags = INTERNET_FLAG_NO_UI | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_AUTO_REDIRECT;
    if (target.secure) flags |= INTERNET_FLAG_SECURE;
    if (!Replace(request_, ::HttpOpenRequestW(connection_.get(), L"POST", target.path.c_str(), L"HTTP/1.0", nullptr,
                                              acceptTypes, flags, 0))) {
        clientError_ = SoapClientRequestFailed;
        return E_FAIL;
    }
    if (settings_.securityFlags != 0) {
        DWORD current = 0;
        DWORD size = sizeof current;
        ::InternetQueryOptionW(request_.get(), INTERNET_OPTION_SECURITY_FLAGS, &current, &size);
        current |= settings_.securityFlags;
        ::InternetSetOptionW(request_.get(), INTERNET_OPTION_SECURITY_FLAGS, &current, sizeof current);
    }

    bool proxyAuthAllowed = true;
    for (;;) {
        if (deadline_.Expired() || Abandoned()) return kDeadlinePassed;
        LimitSteps();
        if (!Send()) {
            if (deadline_.Expired() || Abandoned()) return kDeadlinePassed;
            const HRESULT redirect = RedirectResult(QueryStatusCode());
            return redirect != S_OK ? redirect : E_FAIL;
        }
        if (Abandoned()) return kDeadlinePassed;
        DWORD status = 0;
        DWORD size = sizeof status;
        ::HttpQueryInfoW(request_.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
        if (status != HTTP_STATUS_PROXY_AUTH_REQ || !proxyAuthAllowed) return S_OK;

        const bool haveCredentials = !settings_.proxyUser.empty() || !settings_.proxyPassword.empty();
        if (settings_.dialog && !haveCredentials) {
            const DWORD answer = ::InternetErrorDlg(settings_.parent, request_.get(), ERROR_INTERNET_INCORRECT_PASSWORD,
                                                    FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                                        FLAGS_ERROR_UI_FLAGS_GENERATE_DATA,
                                                    nullptr);
            if (answer != ERROR_INTERNET_FORCE_RETRY) proxyAuthAllowed = false;
        } else {
            if (haveCredentials) {
                ::InternetSetOptionW(request_.get(), INTERNET_OPTION_PROXY_USERNAME,
                                     const_cast<wchar_t*>(settings_.proxyUser.c_str()),
                                     static_cast<DWORD>(settings_.proxyUser.size()));
                ::InternetSetOptionW(request_.get(), INTERNET_OPTION_PROXY_PASSWORD,
                                     const_cast<wchar_t*>(settings_.proxyPassword.c_str()),
                                     static_cast<DWORD>(settings_.proxyPassword.size()));
            }
            proxyAuthAllowed = false;
        }
    }
}

// The deadline covers the whole call: every redirect, proxy round and read of the answer.
// A redirect to https:// posts the request again to the new place (a SOAP call means nothing as
// a GET); one to anywhere else is not followed, so the request never leaves TLS.
HRESULT WinINetSoapClient::Exchange::Call() {
    Endpoint target = settings_.endpoint;
    unsigned status = 0;
    for (int redirects = 0;; ++redirects) {
        const HRESULT posted = Post(target);
        if (posted != S_OK) return posted;
        status = QueryStatusCode();
        if (!IsRedirect(status)) break;
        Endpoint next;
        if (redirects == kMaxRedirects || !RedirectTarget(target, &next)) return kHttpStatusFacility | status;
        target = std::move(next);
    }

    if (const HRESULT redirect = RedirectResult(status)) return redirect;
    bodyRead_ = ReadResponseBody();
    if (!bodyRead_ && (deadline_.Expired() || Abandoned())) return kDeadlinePassed;
    if (status == HTTP_STATUS_SERVER_ERROR) {
        clientError_ = SoapClientServerError;  // the caller reads the fault from the body
        return E_FAIL;
    }
    // Whatever came is for the caller to parse; a body cut short does not parse.
    if (!bodyRead_) body_.clear();
    return S_OK;
}

void WinINetSoapClient::CloseHandles() { exchange_.reset(); }

void WinINetSoapClient::ResetCall() {
    requestText_.clear();
    responseBody_.clear();
    if (exchange_) exchange_->CloseRequest();
    fault_ = SoapFault();
    clientError_ = SoapClientOk;
}

unsigned WinINetSoapClient::QueryStatusCode() { return exchange_ ? exchange_->QueryStatusCode() : 0; }

HRESULT WinINetSoapClient::SendRequest(const wchar_t* soapActionHeader) {
    const Deadline deadline(static_cast<long>(deadlineMs_));
    try {
        std::wstring headers = soapActionHeader ? soapActionHeader : L"";
        headers += L"Content-Type: text/xml; charset=utf-8\r\n";
        Exchange::Settings settings{endpoint_, proxy_, proxyUser_, proxyPassword_, securityFlags_, dialog_, parent_};
        if (!exchange_) exchange_ = std::make_shared<Exchange>();
        exchange_->Prepare(std::move(settings), requestText_, std::move(headers), deadline);
        std::thread([exchange = exchange_] { exchange->Run(); }).detach();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::system_error&) {
        clientError_ = SoapClientRequestFailed;  // no thread for the call
        return E_FAIL;
    }

    if (!exchange_->WaitUntilDone(deadline) && exchange_->Abandon()) {
        // The thread is left inside WinINet (a server that sends a byte per wait holds it
        // there); it keeps the exchange alive until it comes out.
        exchange_.reset();
        return kDeadlinePassed;
    }
    clientError_ = exchange_->ClientError();
    responseBody_ = exchange_->TakeBody();
    const HRESULT result = exchange_->Result();
    if (clientError_ == SoapClientServerError && (!exchange_->BodyRead() || !ParseFault()))
        clientError_ = SoapClientFaultParseFailed;
    return result;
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
