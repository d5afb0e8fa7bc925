// Client proxy of the bug-tracking web service: the SOAP 1.1 document/literal operation
// "AddBug" over a transport such as WinCommon::WinINetSoapClient.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <pugixml.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "common/UniqueResource.h"
#include "common/Utf.h"
#include "report/SoapXml.h"
#include "report/WinINetSoapClient.h"

namespace ServiceBugTracking {

namespace Detail {
struct BstrTraits {
    using pointer = BSTR;
    static pointer Invalid() noexcept { return nullptr; }
    static void Close(pointer value) noexcept { ::SysFreeString(value); }
};
}  // namespace Detail
// A system string; null stands for a nil element.
using UniqueBstr = WinCommon::UniqueResource<Detail::BstrTraits>;
// A system string holding text; throws std::bad_alloc when there is no memory for it.
UniqueBstr MakeBstr(const std::wstring& text);

struct Blob {
    unsigned int size = 0;
    unsigned char* data = nullptr;  // not owned; null: nil
};

struct AddBugParameter {
    UniqueBstr Title;
    UniqueBstr Description;
    UniqueBstr ProductName;
    UniqueBstr ProductVersion;
    UniqueBstr TesterName;
    UniqueBstr TesterEmail;
    UniqueBstr WindowsVersion;
    UniqueBstr MSOffice;
    UniqueBstr IEVersion;
    UniqueBstr FirefoxVersion;
    UniqueBstr DefaultBrowser;
    UniqueBstr CPU;
    int RAM = 0;
    UniqueBstr InstalledPath;
    int AvailableSpace = 0;
    UniqueBstr LicenseKey;
    UniqueBstr AttachName;
    Blob Data;
    int RegistrySize = 0;
    UniqueBstr CurrLan;
};

struct AddBugResult {
    int Id = 0;
    bool Result = false;
    UniqueBstr Message;
};

// The request envelope of AddBug in the service's namespace.
std::string MakeAddBugEnvelope(const AddBugParameter& parameter, const std::string& serviceNamespace);
// Reads Id, Result and Message from an AddBugResponse in the service's namespace; false when the
// answer is not one.
bool ParseAddBugResponse(const std::string& body, const std::string& serviceNamespace, AddBugResult* result);

// The service's namespace is the one its description declares; the SOAP action of an operation
// is that URI followed by the operation's name.
template <typename TClient>
class CServiceBugTrackingT : public TClient {
public:
    CServiceBugTrackingT(const wchar_t* url, std::string serviceNamespace)
        : TClient(url), serviceNamespace_(std::move(serviceNamespace)) {}

    // Reports by HRESULT only; the error state of the transport tells where a call failed.
    HRESULT AddBug(const AddBugParameter& parameter, AddBugResult* result) {
        if (!result) return E_POINTER;
        this->ResetCall();
        try {
            this->RequestText() = MakeAddBugEnvelope(parameter, serviceNamespace_);
        } catch (const std::bad_alloc&) {
            this->SetClientError(WinCommon::SoapClientGenerateFailed);
            return E_OUTOFMEMORY;
        }
        const std::wstring action =
            L"SOAPAction: \"" + WinCommon::ToWide(serviceNamespace_) + L"AddBug\"\r\n";
        const HRESULT sent = this->SendRequest(action.c_str());
        if (FAILED(sent)) return sent;
        AddBugResult answer;
        if (!ParseAddBugResponse(this->ResponseBody(), serviceNamespace_, &answer)) {
            this->SetClientError(WinCommon::SoapClientParseFailed);
            return E_FAIL;
        }
        *result = std::move(answer);
        return sent;
    }

private:
    std::string serviceNamespace_;
};

}  // namespace ServiceBugTracking
