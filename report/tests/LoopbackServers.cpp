#include "report/tests/LoopbackServers.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/UniqueResource.h"
#include "common/Utf.h"

namespace {

const wchar_t kConnectionsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t kSettingsValue[] = L"DefaultConnectionSettings";

// The host's path of a Windows folder; the servers are host programs.
std::string UnixPath(const std::wstring& path) {
    std::string result = TestSupport::HostPathOf(path);
    if (result.empty()) throw std::runtime_error("no host path (not running under Wine?)");
    return result;
}

std::string ReadFile(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

LoopbackServers::LoopbackServers() : folder_(std::make_unique<TestSupport::ScratchFolder>(L"vexlo-report-")) {
    // A Unix program starts through CreateProcess under Wine; no handle comes back, so the
    // servers watch the folder and stop when it is removed.
    std::wstring command = L"Z:\\usr\\bin\\python3 \"" + WinCommon::ToWide(REPORT_TESTS_SOURCE_DIR) +
                           L"/loopback_servers.py\" --dir \"" + WinCommon::ToWide(UnixPath(folder())) +
                           L"\" --lifetime 240";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        throw std::runtime_error("cannot start the loopback servers");
    WinCommon::UniqueHandle processHandle(process.hProcess), threadHandle(process.hThread);

    for (int attempt = 0; attempt < 600; ++attempt) {  // up to 30 s
        std::istringstream ports(Record(L"ports.txt"));
        if (ports >> httpPort_ >> httpsPort_ >> proxyPort_ >> authProxyPort_ >> foreignPort_) return;
        ::Sleep(50);
    }
    throw std::runtime_error("the loopback servers did not come up");
}

LoopbackServers::~LoopbackServers() = default;

std::wstring LoopbackServers::HttpUrl(const std::wstring& scenario) const {
    return L"http://127.0.0.1:" + std::to_wstring(httpPort_) + L"/" + scenario;
}

std::wstring LoopbackServers::HttpsUrl(const std::wstring& scenario, Certificate certificate) const {
    const int port = certificate == Certificate::TestCa ? httpsPort_ : foreignPort_;
    return L"https://localhost:" + std::to_wstring(port) + L"/" + scenario;
}

std::wstring LoopbackServers::HttpsUrlByAddress(const std::wstring& scenario) const {
    return L"https://127.0.0.1:" + std::to_wstring(httpsPort_) + L"/" + scenario;
}

std::string LoopbackServers::CaFile() const { return WinCommon::ToUtf8(folder() + L"\\ca.pem"); }
std::string LoopbackServers::OtherCaFile() const { return WinCommon::ToUtf8(folder() + L"\\other-ca.pem"); }

std::string LoopbackServers::Record(const std::wstring& name) const { return ReadFile(folder() + L"\\" + name); }

ScopedConnectionSettings::ScopedConnectionSettings(DWORD flags, const std::string& proxy, const std::string& bypass,
                                                   const std::string& autoConfigUrl) {
    WinCommon::UniqueRegKey key;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kConnectionsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                          nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open the connection settings");
    DWORD size = 0;
    if (::RegQueryValueExW(key.get(), kSettingsValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        previous_.resize(size);
        hadValue_ = ::RegQueryValueExW(key.get(), kSettingsValue, nullptr, nullptr,
                                       reinterpret_cast<BYTE*>(&previous_[0]), &size) == ERROR_SUCCESS;
    }
    // Version 0x46, a change counter, the flags, then three counted 8-bit texts.
    std::string value;
    auto appendDword = [&value](DWORD number) { value.append(reinterpret_cast<const char*>(&number), 4); };
    appendDword(0x46);
    appendDword(0);
    appendDword(flags);
    for (const std::string* text : {&proxy, &bypass, &autoConfigUrl}) {
        appendDword(static_cast<DWORD>(text->size()));
        value += *text;
    }
    appendDword(0);
    value.append(28, '\0');
    if (::RegSetValueExW(key.get(), kSettingsValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(value.data()),
                         static_cast<DWORD>(value.size())) != ERROR_SUCCESS)
        throw std::runtime_error("cannot write the connection settings");
}

ScopedConnectionSettings::~ScopedConnectionSettings() {
    WinCommon::UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kConnectionsKey, 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS) return;
    if (hadValue_)
        ::RegSetValueExW(key.get(), kSettingsValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(previous_.data()),
                         static_cast<DWORD>(previous_.size()));
    else
        ::RegDeleteValueW(key.get(), kSettingsValue);
}
