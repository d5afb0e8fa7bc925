// Transport of the SOAP calls: posts a request envelope over WinINet and keeps the answer.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <string>

#include "common/UniqueResource.h"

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
    // 3xx answers give 0x80190000 | status; a 500 answer gives E_FAIL with the fault kept.
    HRESULT SendRequest(const wchar_t* soapActionHeader);
    void CloseHandles();
    // Prepares a new call: no request text, no request handle, no fault, error state 0.
    void ResetCall();
    unsigned QueryStatusCode();

    // Connect, send and receive limit in milliseconds (0: WinINet's defaults); set before the
    // first call.
    void SetTimeout(DWORD milliseconds) { timeout_ = milliseconds; }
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
    bool Connect();
    BOOL Send(const std::wstring& headers);
    bool ReadResponseBody();
    bool ParseFault();

    // The endpoint, parsed.
    bool secure_ = false;
    std::wstring host_;
    INTERNET_PORT port_ = INTERNET_DEFAULT_HTTP_PORT;
    std::wstring path_;  // path and query

    std::string requestText_;
    std::string responseBody_;

    std::wstring proxy_;
    std::wstring proxyUser_;
    std::wstring proxyPassword_;
    DWORD timeout_ = 0;
    DWORD securityFlags_ = 0;
    int clientError_ = SoapClientOk;
    bool dialog_ = false;
    HWND parent_ = nullptr;

    UniqueInternetHandle session_;
    UniqueInternetHandle connection_;
    UniqueInternetHandle request_;
    SoapFault fault_;
};

}  // namespace WinCommon
