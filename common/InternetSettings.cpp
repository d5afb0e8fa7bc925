#include "common/InternetSettings.h"

#include <winhttp.h>

#include <cwctype>

#include "common/UniqueResource.h"
#include "common/WinException.h"

namespace WinCommon {
namespace {

// The string members of WinHTTP's answers are GlobalAlloc'ed and are the caller's to free.
struct IeProxyConfig : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG {
    IeProxyConfig() : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG() {}
    ~IeProxyConfig() {
        UniqueGlobalMemory{lpszAutoConfigUrl};
        UniqueGlobalMemory{lpszProxy};
        UniqueGlobalMemory{lpszProxyBypass};
    }
    IeProxyConfig(const IeProxyConfig&) = delete;
    IeProxyConfig& operator=(const IeProxyConfig&) = delete;
};

struct ProxyInfo : WINHTTP_PROXY_INFO {
    ProxyInfo() : WINHTTP_PROXY_INFO() {}
    ~ProxyInfo() {
        UniqueGlobalMemory{lpszProxy};
        UniqueGlobalMemory{lpszProxyBypass};
    }
    ProxyInfo(const ProxyInfo&) = delete;
    ProxyInfo& operator=(const ProxyInfo&) = delete;
};

bool IsProxySeparator(wchar_t c) { return c == L';' || c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// The decimal number at the start of `text` (leading white space skipped), or -1 when there is
// none; a number too long for any port is reported as 0, which is out of range.
int ParsePort(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    if (i == text.size() || !std::iswdigit(text[i])) return -1;
    long value = 0;
    for (; i < text.size() && std::iswdigit(text[i]); ++i) {
        value = value * 10 + (text[i] - L'0');
        if (value > 65535) return 0;
    }
    return static_cast<int>(value);
}

}  // namespace

void ProxyList::AddProxies(const std::wstring& scheme, const std::wstring& proxyText) {
    size_t start = 0;
    while (start <= proxyText.size()) {
        size_t end = start;
        while (end < proxyText.size() && !IsProxySeparator(proxyText[end])) ++end;
        const std::wstring token = proxyText.substr(start, end - start);
        const size_t equals = token.find(L'=');
        const std::wstring tokenScheme = equals == std::wstring::npos ? scheme : token.substr(0, equals);
        const std::wstring proxy = equals == std::wstring::npos ? token : token.substr(equals + 1);
        if (tokenScheme == scheme) AddProxy(proxy);
        start = end + 1;
    }
}

void ProxyList::AddProxy(const std::wstring& proxy) {
    std::wstring rest = proxy;
    const size_t schemeEnd = rest.find(L"://");
    if (schemeEnd != std::wstring::npos) rest.erase(0, schemeEnd + 3);

    ProxyEntry entry;
    size_t colon;
    if (!rest.empty() && rest[0] == L'[') {
        // A bracketed IPv6 address: its colons belong to the host.
        const size_t close = rest.find(L']');
        if (close == std::wstring::npos || close == 1) return;
        entry.host = rest.substr(0, close + 1);
        colon = close + 1 < rest.size() && rest[close + 1] == L':' ? close + 1 : std::wstring::npos;
    } else {
        colon = rest.find(L':');
        entry.host = rest.substr(0, colon);
    }
    // A path after the address ("host:80/") is not part of the host.
    const size_t slash = entry.host.find(L'/');
    if (slash != std::wstring::npos) entry.host.erase(slash);
    if (entry.host.empty()) return;
    if (colon != std::wstring::npos) {
        entry.port = ParsePort(rest.substr(colon + 1));
        if (entry.port == 0) return;  // a port no proxy can listen on
    }
    push_back(std::move(entry));
}

std::wstring GetUrlScheme(const std::wstring& url) {
    const size_t end = url.find(L"://");
    return end == std::wstring::npos ? L"http" : url.substr(0, end);
}

void InternetSettings::CloseSession() { session_.reset(); }

void InternetSettings::GetProxyListForURL(const std::wstring& url, ProxyList* list) {
    IeProxyConfig config;
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) WINCOMMON_THROW_WIN_ERROR(::GetLastError());

    // A failed automatic attempt leaves the static settings to go by.
    if (config.fAutoDetect) {
        try {
            ResolveAutoProxyForURL(url.c_str(), true, nullptr, list);
        } catch (const WinException&) {
        }
    }
    if (config.lpszAutoConfigUrl) {
        try {
            ResolveAutoProxyForURL(url.c_str(), false, config.lpszAutoConfigUrl, list);
        } catch (const WinException&) {
        }
    }
    if (config.lpszProxy) list->AddProxies(GetUrlScheme(url), config.lpszProxy);
}

void InternetSettings::ResolveAutoProxyForURL(const wchar_t* url, bool autoDetect, const wchar_t* pacUrl,
                                              ProxyList* list) {
    if (!session_) {
        session_.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session_) WINCOMMON_THROW_WIN_ERROR(::GetLastError());
        ::WinHttpSetTimeouts(session_.get(), 10000, 10000, 5000, 5000);
    }

    AutoProxyRequest request{session_.get(), url, autoDetect, pacUrl, false};
    std::wstring proxy;
    DWORD error = resolver_(request, &proxy);
    // The script's server asked for a logon: once more, logging on automatically.
    if (error == ERROR_WINHTTP_LOGIN_FAILURE) {
        request.autoLogon = true;
        error = resolver_(request, &proxy);
    }
    if (error != ERROR_SUCCESS) {
        // After a timeout or a failed detection, the next resolution starts on a fresh session.
        if (error == ERROR_WINHTTP_TIMEOUT || error == ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR ||
            error == ERROR_WINHTTP_AUTODETECTION_FAILED)
            CloseSession();
        WINCOMMON_THROW_WIN_ERROR(error);
    }
    if (!proxy.empty()) list->AddProxies(GetUrlScheme(url), proxy);
}

DWORD ResolveWithWinHttp(const AutoProxyRequest& request, std::wstring* proxy) {
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    if (request.autoDetect) {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (request.pacUrl) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = request.pacUrl;
    }
    options.fAutoLogonIfChallenged = request.autoLogon;

    ProxyInfo result;
    if (!::WinHttpGetProxyForUrl(request.session, request.url, &options, &result)) return ::GetLastError();
    proxy->clear();
    if (result.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && result.lpszProxy) *proxy = result.lpszProxy;
    return ERROR_SUCCESS;
}

}  // namespace WinCommon
