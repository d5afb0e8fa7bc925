/*
 * Runs a Python program on the Unix host under Wine that serves the network test scenarios, and
 * hands the tests URLs and the files the servers write. The constructor makes a scratch folder and
 * passes its host path to the program. It then waits until the program has written its seven ports
 * to ports.txt in that folder, and every later URL is built from those ports. Record and
 * AwaitRecord read the other files the servers leave there. Two scoped helpers change machine
 * state for a test and undo it when destroyed: one writes the user's binary connection settings to
 * the registry, the other adds a CA to the machine's Root store.
 */
#include "report/tests/LoopbackServers.h"

#include <wincrypt.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/UniqueResource.h"
#include "common/Utf.h"
#include "report/ServerCertificate.h"

namespace {

// Key under HKEY_CURRENT_USER that holds the binary connection settings value written and restored
// below.
const wchar_t kConnectionsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t kSettingsValue[] = L"DefaultConnectionSettings";

// The host's path of a Windows folder; the servers are host programs.
std::string UnixPath(const std::wstring& path) {
    // The servers run as host programs, so they need the folder's host path; an empty result means
    // the folder could not be mapped.
    std::string result = TestSupport::HostPathOf(path);
    if (result.empty()) throw std::runtime_error("no host path (not running under Wine?)");
    return result;
}

// A missing file gives an empty string: the stream never opens, so nothing is copied. Record and
// AwaitRecord rely on that to mean "nothing recorded yet".
std::string ReadFile(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

// folder_ is built in the initializer list because the command below needs its host path.
// httpsPort 0 lets the servers pick a free port.
LoopbackServers::LoopbackServers(int httpsPort) : folder_(std::make_unique<TestSupport::ScratchFolder>(L"vexlo-report-")) {
    // The servers watch the folder and stop when it is removed.
    const std::wstring command = L"Z:\\usr\\bin\\python3 \"" + WinCommon::ToWide(REPORT_TESTS_SOURCE_DIR) +
                                 L"/loopback_servers.py\" --dir \"" + WinCommon::ToWide(UnixPath(folder())) +
                                 L"\" --lifetime 240 --https-port " + std::to_wstring(httpsPort);
    // RunHostProgram waits on the lambda with a limit of 30000. The lambda succeeds only once all
    // seven numbers parse in order (http, https, proxy, auth proxy, foreign, silent 0, silent 1),
    // so a partly written ports.txt keeps it waiting.
    const bool listening = TestSupport::RunHostProgram(
        command,
        [this] {
            std::istringstream ports(Record(L"ports.txt"));
            return static_cast<bool>(ports >> httpPort_ >> httpsPort_ >> proxyPort_ >> authProxyPort_ >> foreignPort_ >>
                                     silentPorts_[0] >> silentPorts_[1]);
        },
        L"the loopback servers' ports in " + folder() + L"\\ports.txt", 30000);
    if (!listening) throw std::runtime_error("the loopback servers did not come up");
}

LoopbackServers::~LoopbackServers() = default;

std::wstring LoopbackServers::HttpUrl(const std::wstring& scenario) const {
    return L"http://127.0.0.1:" + std::to_wstring(httpPort_) + L"/" + scenario;
}

std::wstring LoopbackServers::HttpsUrl(const std::wstring& scenario, Certificate certificate) const {
    // The Foreign certificate is served on its own port, so the choice of certificate only changes
    // the port.
    const int port = certificate == Certificate::TestCa ? httpsPort_ : foreignPort_;
    return L"https://localhost:" + std::to_wstring(port) + L"/" + scenario;
}

std::wstring LoopbackServers::HttpsUrlByAddress(const std::wstring& scenario) const {
    return L"https://127.0.0.1:" + std::to_wstring(httpsPort_) + L"/" + scenario;
}

std::string LoopbackServers::CaFile() const { return WinCommon::ToUtf8(folder() + L"\\ca.pem"); }
std::string LoopbackServers::OtherCaFile() const { return WinCommon::ToUtf8(folder() + L"\\other-ca.pem"); }

// The servers hold the "held" scenario's answer until release.txt appears in the folder.
void LoopbackServers::Release() const { TestSupport::WriteFileText(folder() + L"\\release.txt", "go"); }

std::string LoopbackServers::Record(const std::wstring& name) const { return ReadFile(folder() + L"\\" + name); }

std::string LoopbackServers::AwaitRecord(const std::wstring& name) const {
    // 600 tries with 50 ms sleeps give about 30 seconds. An empty string is returned when nothing
    // arrives, the same as Record.
    for (int attempt = 0; attempt < 600; ++attempt) {  // up to 30 s
        const std::string text = Record(name);
        if (!text.empty()) return text;
        ::Sleep(50);
    }
    return std::string();
}

ScopedConnectionSettings::ScopedConnectionSettings(DWORD flags, const std::string& proxy, const std::string& bypass,
                                                   const std::string& autoConfigUrl) {
    WinCommon::UniqueRegKey key;
    // RegCreateKeyExW creates the key when it is absent, so the write below cannot fail for a
    // missing key.
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kConnectionsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                          nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open the connection settings");
    // The first query, with no buffer, only reads the size. hadValue_ turns true only if the
    // second read succeeds; otherwise the destructor deletes the value rather than restoring it.
    DWORD size = 0;
    if (::RegQueryValueExW(key.get(), kSettingsValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        previous_.resize(size);
        hadValue_ = ::RegQueryValueExW(key.get(), kSettingsValue, nullptr, nullptr,
                                       reinterpret_cast<BYTE*>(&previous_[0]), &size) == ERROR_SUCCESS;
    }
    // Version 0x46, a change counter, the flags, then three counted 8-bit texts.
    std::string value;
    // Appends the DWORD's four bytes in memory order.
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

// If the key cannot be opened, the previous settings stay overwritten. Any failure of the restore
// itself is ignored.
ScopedConnectionSettings::~ScopedConnectionSettings() {
    WinCommon::UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kConnectionsKey, 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS) return;
    if (hadValue_)
        ::RegSetValueExW(key.get(), kSettingsValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(previous_.data()),
                         static_cast<DWORD>(previous_.size()));
    else
        ::RegDeleteValueW(key.get(), kSettingsValue);
}

namespace {

using WinCommon::UniqueCertContext;
using WinCommon::UniqueCertStore;

// The registry's own store of the machine's roots: through the system store, Wine adds there but
// deletes only from its copy in memory.
UniqueCertStore OpenMachineRoot() {
    UniqueCertStore store(::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT"));
    if (!store) throw std::runtime_error("cannot open the machine's Root store");
    return store;
}

// The DER form of a PEM certificate file.
std::string ReadCertificate(const std::string& pemFile) {
    const std::string pem = ReadFile(WinCommon::ToWide(pemFile));
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                nullptr, nullptr))
        throw std::runtime_error("not a PEM certificate: " + pemFile);
    std::string encoded(size, '\0');
    ::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                           reinterpret_cast<BYTE*>(&encoded[0]), &size, nullptr, nullptr);
    return encoded;
}

// The store's copy of the certificate, or none.
UniqueCertContext FindInStore(HCERTSTORE store, const std::string& encoded) {
    // The lookup needs a certificate context, so the DER bytes are wrapped in one first; bytes
    // that do not parse give an empty result.
    const UniqueCertContext wanted(::CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(encoded.data()), static_cast<DWORD>(encoded.size())));
    if (!wanted) return UniqueCertContext();
    // CERT_FIND_EXISTING matches an identical certificate, and the returned copy belongs to the
    // caller.
    return UniqueCertContext(
        ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted.get(), nullptr));
}

}  // namespace

// encoded_ is read before the store opens. CERT_STORE_ADD_NEW makes the add fail when the
// certificate is already present, and the constructor then throws.
ScopedTrustedRoot::ScopedTrustedRoot(const std::string& pemFile) : encoded_(ReadCertificate(pemFile)) {
    const UniqueCertStore store = OpenMachineRoot();
    // A new CA each run, so it is never there before.
    if (!::CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING,
                                            reinterpret_cast<const BYTE*>(encoded_.data()),
                                            static_cast<DWORD>(encoded_.size()), CERT_STORE_ADD_NEW, nullptr))
        throw std::runtime_error("cannot add the CA to the Root store: error " + std::to_string(::GetLastError()));
}

// A destructor must not throw, so failures to open the store are swallowed here.
ScopedTrustedRoot::~ScopedTrustedRoot() {
    try {
        const UniqueCertStore store = OpenMachineRoot();
        UniqueCertContext stored = FindInStore(store.get(), encoded_);
        // Deleting the store's copy also frees it.
        if (stored) ::CertDeleteCertificateFromStore(stored.release());
    } catch (...) {
        // The store cannot be opened: nothing can be taken out.
    }
}

// Reads the PEM file anew on each call; throws when the store cannot be opened or the file is not
// PEM.
bool ScopedTrustedRoot::Holds(const std::string& pemFile) {
    const UniqueCertStore store = OpenMachineRoot();
    return static_cast<bool>(FindInStore(store.get(), ReadCertificate(pemFile)));
}
