// Loopback servers for the network tests: the bug-tracking service over HTTP and HTTPS (with a
// certificate from a test CA, and one from another CA), two HTTP proxies and two stalled servers,
// run by a native Python program (loopback_servers.py) that this object starts
// through Wine's ability to launch a Unix program. Each test process gets its own servers and
// scratch folder; the servers stop when the folder goes (or after a few minutes in any case).
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "testsupport/TestSupport.h"

class LoopbackServers {
public:
    // The certificates of the HTTPS servers, both for the name "localhost" only.
    enum class Certificate {
        TestCa,   // from the CA of CaFile()
        Foreign,  // from the CA of OtherCaFile()
    };

    // The HTTPS server listens on httpsPort when one is given (a program built to report to a
    // fixed address), else on any free port. Throws std::runtime_error when the servers do not
    // come up (a fixed port that is taken among them).
    explicit LoopbackServers(int httpsPort = 0);
    ~LoopbackServers();

    int httpPort() const { return httpPort_; }
    int httpsPort() const { return httpsPort_; }
    int proxyPort() const { return proxyPort_; }
    // A proxy that answers 407 unless a request brings Basic authorization with these.
    int authProxyPort() const { return authProxyPort_; }
    static constexpr const char* kAuthProxyUser = "tester";
    static constexpr const char* kAuthProxyPassword = "s3cret";
    // Two servers (0 and 1) that accept connections and never answer, as a stalled proxy does;
    // each connection is recorded in "silent.txt" as "accepted <port>".
    int silentPort(int index) const { return silentPorts_[index]; }
    // Base URLs of one scenario (the first path segment chooses the servers' behaviour).
    std::wstring HttpUrl(const std::wstring& scenario) const;
    // Host "localhost", as in the certificates.
    std::wstring HttpsUrl(const std::wstring& scenario, Certificate certificate = Certificate::TestCa) const;
    // The same server by its address, a name that its certificate does not give.
    std::wstring HttpsUrlByAddress(const std::wstring& scenario) const;
    std::string CaFile() const;       // the CA that signed the server's certificate
    std::string OtherCaFile() const;  // an unrelated CA
    // Lets the "held" scenario's SOAP answer go.
    void Release() const;
    // What the servers recorded: "soap.txt", "upload.txt", "proxy.txt", "silent.txt", and for
    // the redirect scenarios "redirected.txt" and "landed.txt" (what reached plain HTTP); empty
    // when nothing came.
    std::string Record(const std::wstring& name) const;
    // A record that the servers write once an exchange is over ("trickle.txt": whether the
    // client left the trickled answer); waits for it, up to half a minute.
    std::string AwaitRecord(const std::wstring& name) const;
    const std::wstring& folder() const { return folder_->path(); }

private:
    std::unique_ptr<TestSupport::ScratchFolder> folder_;
    int httpPort_ = 0;
    int httpsPort_ = 0;
    int proxyPort_ = 0;
    int authProxyPort_ = 0;
    int foreignPort_ = 0;
    int silentPorts_[2] = {};
};

// Makes the prefix trust a CA for the life of the object, as an administrator installs a company
// root: the certificate goes into the machine's Root store, and comes out again afterwards.
class ScopedTrustedRoot {
public:
    explicit ScopedTrustedRoot(const std::string& pemFile);  // throws std::runtime_error
    ~ScopedTrustedRoot();
    // Whether the machine's Root store holds the certificate.
    static bool Holds(const std::string& pemFile);
    ScopedTrustedRoot(const ScopedTrustedRoot&) = delete;
    ScopedTrustedRoot& operator=(const ScopedTrustedRoot&) = delete;

private:
    std::string encoded_;  // the certificate, DER
};

// Writes the current user's Internet connection settings (the binary value that the Internet
// Options dialog writes) for the life of the object, and puts the previous value back after.
class ScopedConnectionSettings {
public:
    enum Flags : DWORD { Direct = 1, Proxy = 2, AutoConfigUrl = 4, AutoDetect = 8 };
    ScopedConnectionSettings(DWORD flags, const std::string& proxy, const std::string& bypass,
                             const std::string& autoConfigUrl);
    ~ScopedConnectionSettings();
    ScopedConnectionSettings(const ScopedConnectionSettings&) = delete;
    ScopedConnectionSettings& operator=(const ScopedConnectionSettings&) = delete;

private:
    bool hadValue_ = false;
    std::string previous_;
};
