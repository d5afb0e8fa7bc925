// Which proxies to use for a URL according to the current user's Internet settings.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/UniqueResource.h"

namespace WinCommon {

struct ProxyEntry {
    std::wstring host;  // as written; a bracketed IPv6 address keeps its brackets
    int port = -1;      // -1: the text gives no port or no number
};

// Proxies in the order they were found; duplicates stay.
class ProxyList : public std::vector<ProxyEntry> {
public:
    // Parses a Windows proxy list ("http=a:80;https=b:443 c:3128") and appends the entries
    // that apply to `scheme` (case-sensitive match).
    void AddProxies(const std::wstring& scheme, const std::wstring& proxyText);
    // Parses one proxy ("[scheme://]host[:port]") and appends it. An entry with no host, an
    // unclosed IPv6 bracket or a port outside 1..65535 is skipped.
    void AddProxy(const std::wstring& proxy);
};

// The text before the first "://", or "http" when the URL has none.
std::wstring GetUrlScheme(const std::wstring& url);

// One automatic resolution as it is asked of the system (WinHttpGetProxyForUrl on the session).
struct AutoProxyRequest {
    void* session;  // the WinHTTP session
    const wchar_t* url;
    bool autoDetect;
    const wchar_t* pacUrl;  // null: no script URL
    bool autoLogon;         // log on automatically when the script's server asks
};
// Sets `proxy` to the proxy text of a named-proxy answer (empty for any other answer) and returns
// ERROR_SUCCESS, or returns the WinHTTP error.
using AutoProxyResolver = DWORD (*)(const AutoProxyRequest& request, std::wstring* proxy);
// The system's resolver.
DWORD ResolveWithWinHttp(const AutoProxyRequest& request, std::wstring* proxy);

class InternetSettings {
public:
    // Tests give another resolver for the answers that Wine's WinHTTP never gives.
    explicit InternetSettings(AutoProxyResolver resolver = &ResolveWithWinHttp) : resolver_(resolver) {}
    InternetSettings(const InternetSettings&) = delete;
    InternetSettings& operator=(const InternetSettings&) = delete;

    // Appends what detection, the auto-config script and the static settings give for the
    // URL, in that order. Throws WinException when the user's settings cannot be read.
    void GetProxyListForURL(const std::wstring& url, ProxyList* list);
    // One automatic resolution (detection and/or a script URL). Throws WinException.
    void ResolveAutoProxyForURL(const wchar_t* url, bool autoDetect, const wchar_t* pacUrl, ProxyList* list);
    void CloseSession();
    bool HasSession() const { return static_cast<bool>(session_); }

private:
    AutoProxyResolver resolver_;
    UniqueWinHttpHandle session_;  // opened by the first automatic resolution
};

}  // namespace WinCommon
