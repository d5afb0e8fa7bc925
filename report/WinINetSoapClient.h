// Transport of the SOAP calls: posts a request envelope over WinINet and keeps the answer.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <memory>
#include <string>

#include "common/UniqueResource.h"
#include "report/Deadline.h"

namespace WinCommon {

// Error states of a call (the values of the usual SOAP client-error enumeration).
enum SoapClientError : int {
    SoapClientOk = 0,
    SoapClientReaderFailed = 1,
    SoapClientCallRecordFailed = 2,
    SoapClientGenerateFailed = 3,
    SoapClientConnectFailed = 4,
    SoapClientRequestFailed = 5,
    SoapClientServerError = 7,
    SoapClientFaultParseFailed = 8,
    SoapClientParseFailed = 10,
};

struct SoapFault {
    std::wstring code;
    std::wstring string;
    std::wstring actor;
    std::wstring detail;
};

class WinINetSoapClient {
public:
    explicit WinINetSoapClient(const wchar_t* endpointUrl);
    virtual ~WinINetSoapClient();
    WinINetSoapClient(const WinINetSoapClient&) = delete;
    WinINetSoapClient& operator=(const WinINetSoapClient&) = delete;

    // Posts the request text; the argument is one complete header line ("SOAPAction: ...\r\n").
    // A redirect to https:// is followed, posting the request again; any other 3xx answer
    // (a redirect to plain http:// among them) gives 0x80190000 | status. A 500 answer gives
    // E_FAIL with the fault kept. A call that passes its deadline gives
    // HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT), at the deadline, however WinINet is held: the
    // exchange runs on a thread of its own, whose handles are then closed and which ends on
    // its own, keeping alive what it uses.
    HRESULT SendRequest(const wchar_t* soapActionHeader);
    void CloseHandles();
    // Prepares a new call: no request text, no request handle, no fault, error state 0.
    void ResetCall();
    unsigned QueryStatusCode();

    // One limit in milliseconds for each whole call: connecting, sending, following redirects
    // and reading the answer (0: none, WinINet's own limits of each step only).
    void SetDeadline(DWORD milliseconds) { deadlineMs_ = milliseconds; }
    void SetProxy(const std::wstring& proxy, const std::wstring& user, const std::wstring& password);
    void SetSecurityFlags(DWORD flags) { securityFlags_ = flags; }
    void SetAuthenticationDialog(bool on, HWND parent) {
        dialog_ = on;
        parent_ = parent;
    }

    int GetClientError() const { return clientError_; }
    const SoapFault& GetFault() const { return fault_; }

protected:
    std::string& RequestText() { return requestText_; }
    const std::string& ResponseBody() const { return responseBody_; }
    void SetClientError(int error) { clientError_ = error; }

private:
    // Where a request goes.
    struct Endpoint {
        bool secure = false;
        std::wstring host;
        INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT;
        std::wstring path;  // path and query
        bool operator==(const Endpoint& other) const {
            return secure == other.secure && host == other.host && port == other.port;
        }
    };
    static bool ParseUrl(const wchar_t* url, Endpoint* endpoint);
    static std::wstring UrlOf(const Endpoint& endpoint);

    // One call's WinINet work and handles, shared with the thread that runs it.
    class Exchange;

    bool ParseFault();

    Endpoint endpoint_;

    std::string requestText_;
    std::string responseBody_;

    std::wstring proxy_;
    std::wstring proxyUser_;
    std::wstring proxyPassword_;
    DWORD deadlineMs_ = 0;
    DWORD securityFlags_ = 0;
    int clientError_ = SoapClientOk;
    bool dialog_ = false;
    HWND parent_ = nullptr;

    // The handles of the last call that ended in time, kept for the next; none after a call
    // that was left at its deadline.
    std::shared_ptr<Exchange> exchange_;
    SoapFault fault_;
};

}  // namespace WinCommon
