// Parsing of the Windows proxy texts into the proxies to try.
#include <gtest/gtest.h>

#include "common/InternetSettings.h"

using namespace WinCommon;

namespace {

// Flattens the list to host/port pairs so that whole lists compare with one EXPECT_EQ.
std::vector<std::pair<std::wstring, int>> Entries(const ProxyList& list) {
    std::vector<std::pair<std::wstring, int>> entries;
    for (const ProxyEntry& entry : list) entries.emplace_back(entry.host, entry.port);
    return entries;
}

// Each row gives the proxies AddProxies appends for one scheme. A scheme= tag matches
// case-sensitively, and untagged entries apply to every scheme. Spaces, tabs, line breaks and
// semicolons all separate entries. A missing or non-numeric port gives -1, and digits followed by
// junk keep the digits. Ports outside 1 to 65535 and empty hosts are dropped: 4294967377 is
// dropped rather than wrapping to 81.
TEST(ProxyList, ProxyTextsApplyToTheirScheme) {
    using Expected = std::vector<std::pair<std::wstring, int>>;
    const struct {
        const wchar_t* scheme;
        const wchar_t* text;
        Expected entries;
    } cases[] = {
        {L"https", L"http=proxy1:8080;https=proxy2:8443", {{L"proxy2", 8443}}},
        {L"http", L"http=proxy1:8080;https=proxy2:8443", {{L"proxy1", 8080}}},
        {L"ftp", L"proxy:3128", {{L"proxy", 3128}}},                      // no scheme: every scheme
        {L"https", L"HTTPS=proxy:1", {}},                                 // case-sensitive
        {L"http", L"proxy1:80; proxy2:80", {{L"proxy1", 80}, {L"proxy2", 80}}},  // empty token skipped
        {L"http", L"http=http://proxy:80", {{L"proxy", 80}}},
        {L"http", L"a:1\tb:2\r\nc:3", {{L"a", 1}, {L"b", 2}, {L"c", 3}}},
        {L"http", L"proxy", {{L"proxy", -1}}},
        {L"http", L"proxy:abc", {{L"proxy", -1}}},
        {L"http", L"proxy:80x", {{L"proxy", 80}}},
        {L"http", L"proxy:80/", {{L"proxy", 80}}},
        {L"http", L"proxy:65535", {{L"proxy", 65535}}},
        // Junk: no host, ports no proxy can have.
        {L"http", L"proxy:99999;proxy:0;:8080;http=;proxy:4294967377", {}},
        // Bracketed IPv6 addresses keep their colons.
        {L"http", L"[::1]:8080 [fe80::1] [::1", {{L"[::1]", 8080}, {L"[fe80::1]", -1}}},
        {L"http", L"http://[2001:db8::2]:3128/", {{L"[2001:db8::2]", 3128}}},
        {L"http", L"", {}},
    };
    for (const auto& c : cases) {
        // Narrows each wide character to a char, which is exact only because every row is ASCII.
        SCOPED_TRACE(std::string(c.text, c.text + wcslen(c.text)));
        ProxyList list;
        list.AddProxies(c.scheme, c.text);
        EXPECT_EQ(c.entries, Entries(list));
    }
}

// The scheme keeps its case as written, and a URL with no scheme counts as http.
TEST(ProxyList, UrlScheme) {
    EXPECT_EQ(L"https", GetUrlScheme(L"https://h/x"));
    EXPECT_EQ(L"HTTP", GetUrlScheme(L"HTTP://h"));
    EXPECT_EQ(L"http", GetUrlScheme(L"h/x"));
}

}  // namespace
