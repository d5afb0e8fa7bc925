#include "report/HttpClient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>

#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>

#include "common/Utf.h"
#include "report/HttpErrors.h"
#include "report/ServerCertificate.h"

namespace http {
namespace {

constexpr long kDefaultConnectTimeoutMs = 30000;
constexpr long kProbeConnectTimeoutMs = 10000;  // CheckConnection's own limit
constexpr long kStallSeconds = 60;  // a transfer below 1 byte/s for this long is stopped

// libcurl calls these from C: no exception may leave them.

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

size_t CollectBody(char* data, size_t size, size_t count, void* target) {
    try {
        static_cast<std::string*>(target)->append(data, size * count);
        return size * count;
    } catch (...) {
        return 0;  // libcurl reports a write error
    }
}

// "Name: value" lines; the value loses the blanks after the colon and the line end. A status
// line starts a new response (after a redirect or a proxy's CONNECT answer), so the headers
// kept are those of the final one.
size_t ParseHeaderLine(char* data, size_t size, size_t count, void* target) {
    const size_t length = size * count;
    try {
        auto& headers = *static_cast<std::map<std::string, std::string>*>(target);
        std::string line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.compare(0, 5, "HTTP/") == 0) {
            headers.clear();
            return length;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) return length;
        size_t valueStart = colon + 1;
        while (valueStart < line.size() && (line[valueStart] == ' ' || line[valueStart] == '\t')) ++valueStart;
        headers[line.substr(0, colon)] = line.substr(valueStart);
        return length;
    } catch (...) {
        return 0;
    }
}

struct BodySource {
    std::string data;
    size_t offset = 0;
};

size_t ReadBody(char* buffer, size_t size, size_t count, void* source) {
    auto& body = *static_cast<BodySource*>(source);
    const size_t n = std::min(size * count, body.data.size() - body.offset);
    std::memcpy(buffer, body.data.data() + body.offset, n);
    body.offset += n;
    return n;
}

// libcurl rewinds the body when it must send it again (a redirect, an authentication round).
int SeekBody(void* source, curl_off_t offset, int origin) {
    auto& body = *static_cast<BodySource*>(source);
    if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > body.data.size())
        return CURL_SEEKFUNC_CANTSEEK;
    body.offset = static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* stream) {
    auto& file = *static_cast<std::ofstream*>(stream);
    try {
        file.write(data, static_cast<std::streamsize>(size * count));
        return file ? size * count : 0;  // a failed write fails the download
    } catch (...) {
        return 0;
    }
}

int CallProgress(void* function, double downloadTotal, double downloadNow, double uploadTotal, double uploadNow,
                 bool upload) {
    try {
        auto& progress = *static_cast<ProgressFunction*>(function);
        const bool goOn = upload ? progress(uploadTotal, uploadNow) : progress(downloadTotal, downloadNow);
        return goOn ? 0 : 1;
    } catch (...) {
        return 1;  // stops the transfer
    }
}

int DownloadProgress(void* function, double dlTotal, double dlNow, double ulTotal, double ulNow) {
    return CallProgress(function, dlTotal, dlNow, ulTotal, ulNow, false);
}

int UploadProgress(void* function, double dlTotal, double dlNow, double ulTotal, double ulNow) {
    return CallProgress(function, dlTotal, dlNow, ulTotal, ulNow, true);
}

CURLformoption FormOption(FormFieldKind kind) {
    switch (kind) {
    case FormFieldKind::File: return CURLFORM_FILE;
    case FormFieldKind::FileName: return CURLFORM_FILENAME;
    case FormFieldKind::CopyName: return CURLFORM_COPYNAME;
    case FormFieldKind::CopyContents: return CURLFORM_COPYCONTENTS;
    case FormFieldKind::ContentType: return CURLFORM_CONTENTTYPE;
    }
    return CURLFORM_NOTHING;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
};

struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};
struct CurlUrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The scheme (lower case) and host of a URL; false when it does not parse.
bool SchemeAndHost(const char* url, std::string* scheme, std::string* host) {
    std::unique_ptr<CURLU, CurlUrlCleanup> parsed(curl_url());
    if (!parsed || !url || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return false;
    for (const auto& part : {std::make_pair(CURLUPART_SCHEME, scheme), std::make_pair(CURLUPART_HOST, host)}) {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), part.first, &text, 0) != CURLUE_OK) return false;
        const std::unique_ptr<char, CurlFree> owned(text);
        part.second->assign(text);
    }
    std::transform(scheme->begin(), scheme->end(), scheme->begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return true;
}

std::string HexCode(HRESULT code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

// libcurl's "user:password" in UTF-8; empty when either part is missing (nothing is set then).
std::string UserPassword(const std::wstring& user, const std::wstring& password) {
    return user.empty() || password.empty() ? std::string() : WinCommon::ToUtf8(user + L":" + password);
}

}  // namespace

// One operation on the handle: holds the client's lock, verifies the server as the settings say,
// and puts back every option that points into the operation's own records, or that switches the
// handle into a special mode or limit, when the operation ends, however it ends, so a later
// operation on the same client never reaches freed memory or inherits a mode.
class ClientImpl::Operation {
public:
    explicit Operation(ClientImpl& client) : lock_(client.mutex_), handle_(client.handle_) {
        client.ApplyTlsFromSettings();
    }
    ~Operation() {
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        curl_easy_setopt(handle_, CURLOPT_HTTPPOST, static_cast<curl_httppost*>(nullptr));
        curl_easy_setopt(handle_, CURLOPT_READFUNCTION, static_cast<curl_read_callback>(nullptr));
        curl_easy_setopt(handle_, CURLOPT_READDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(handle_, CURLOPT_SEEKFUNCTION, static_cast<curl_seek_callback>(nullptr));
        curl_easy_setopt(handle_, CURLOPT_SEEKDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &DiscardBody);
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, static_cast<curl_write_callback>(nullptr));
        curl_easy_setopt(handle_, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(handle_, CURLOPT_PROGRESSFUNCTION, static_cast<curl_progress_callback>(nullptr));
        curl_easy_setopt(handle_, CURLOPT_PROGRESSDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 1L);
        curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
        curl_easy_setopt(handle_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
        curl_easy_setopt(handle_, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(handle_, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(handle_, CURLOPT_CONNECT_ONLY, 0L);
        curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    std::lock_guard<std::mutex> lock_;  // released after the options are back
    CURL* handle_;
};

// A multipart form built with curl_formadd; freed when the operation ends. A file part is read
// here and handed over as a buffer: libcurl would open the file by its 8-bit name, which fails
// for a path outside the system code page (a user name with an umlaut in %TEMP%).
class ClientImpl::FormPost {
public:
    explicit FormPost(const Form& form) {
        try {
            curl_httppost* last = nullptr;
            for (const FormPart& part : form) {
                std::vector<curl_forms> options;
                for (const FormField& field : part) {
                    if (field.kind == FormFieldKind::File) {
                        AddFileOptions(field.value, options);
                    } else {
                        options.push_back({FormOption(field.kind), field.value.c_str()});
                    }
                }
                options.push_back({CURLFORM_END, nullptr});
                const CURLFORMcode result = curl_formadd(&first_, &last, CURLFORM_ARRAY, options.data(), CURLFORM_END);
                if (result != CURL_FORMADD_OK)
                    throw connection_error(CURLE_BAD_FUNCTION_ARGUMENT,
                                           "Invalid form part (curl_formadd " + std::to_string(result) + ")", "");
            }
        } catch (...) {
            curl_formfree(first_);
            throw;
        }
    }
    ~FormPost() { curl_formfree(first_); }
    FormPost(const FormPost&) = delete;
    FormPost& operator=(const FormPost&) = delete;
    curl_httppost* get() const { return first_; }

private:
    void AddFileOptions(const std::string& utf8Path, std::vector<curl_forms>& options) {
        const std::filesystem::path path(WinCommon::ToWide(utf8Path));
        std::ifstream file(path, std::ios::binary);
        std::ostringstream content;
        if (!file || !(content << file.rdbuf())) CheckCurlCode(CURLE_READ_ERROR, "");
        // Both live in lists, so their addresses stay put until the form is freed.
        contents_.push_back(content.str());
        names_.push_back(FileNameOf(path.wstring()));
        options.push_back({CURLFORM_BUFFER, names_.back().c_str()});
        options.push_back({CURLFORM_BUFFERPTR, contents_.back().data()});
        options.push_back({CURLFORM_BUFFERLENGTH, reinterpret_cast<const char*>(contents_.back().size())});
    }

    curl_httppost* first_ = nullptr;
    std::list<std::string> contents_;
    std::list<std::string> names_;
};

long TransferLimitMs(const WinCommon::Deadline& deadline) { return deadline.Within(0); }

std::string FileNameOf(const std::wstring& path) {
    return WinCommon::ToUtf8(std::filesystem::path(path).filename().wstring());
}

template <typename T>
void ClientImpl::SetOption(CURLoption option, T value) {
    CheckCurlCode(curl_easy_setopt(handle_, option, value), "");
}

ClientImpl::ClientImpl(std::shared_ptr<Settings> settings) : settings_(std::move(settings)) {
    handle_ = curl_easy_init();
    if (!handle_) throw connection_error(CURLE_FAILED_INIT, "Failed to init cURL", "");
    try {
        SetOption(CURLOPT_ACCEPT_ENCODING, "");
        SetOption(CURLOPT_TRANSFER_ENCODING, 1L);
        SetOption(CURLOPT_AUTOREFERER, 1L);
        SetOption(CURLOPT_FOLLOWLOCATION, 1L);
        // A redirect never takes what is sent (the log holds the user's name) off TLS: a 307
        // or 308 would post it again, in clear over http://.
        SetOption(CURLOPT_REDIR_PROTOCOLS_STR, "https");
        SetOption(CURLOPT_MAXREDIRS, 20L);
        // A 301, 302 or 303 would otherwise turn the post into a GET that leaves the form
        // behind: every redirect posts again, as the SOAP call does.
        SetOption(CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
        SetOption(CURLOPT_COOKIELIST, "ALL");
        SetOption(CURLOPT_NOSIGNAL, 1L);
        SetOption(CURLOPT_WRITEFUNCTION, &DiscardBody);
        connectTimeoutMs_ = kDefaultConnectTimeoutMs;
        SetOption(CURLOPT_LOW_SPEED_LIMIT, 1L);
        SetOption(CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    } catch (...) {
        curl_easy_cleanup(handle_);
        throw;
    }
}

ClientImpl::~ClientImpl() { curl_easy_cleanup(handle_); }

// Applied by each attempt of an operation (see PerformWithin).
void ClientImpl::SetTimeouts(long connectMs, long deadlineMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    connectTimeoutMs_ = connectMs;
    deadlineMs_ = deadlineMs;
}

void ClientImpl::SetAuthMethod(AuthMethod method) {
    std::lock_guard<std::mutex> lock(mutex_);
    unsigned long mask = 0;
    switch (method) {
    case AuthMethod::Basic: mask = CURLAUTH_BASIC; break;
    case AuthMethod::Digest: mask = CURLAUTH_DIGEST; break;
    case AuthMethod::Negotiate: mask = CURLAUTH_NEGOTIATE; break;
    case AuthMethod::Ntlm: mask = CURLAUTH_NTLM; break;
    case AuthMethod::Any: mask = CURLAUTH_ANY; break;
    default: mask = CURLAUTH_NONE; break;
    }
    SetOption(CURLOPT_HTTPAUTH, mask);
}

void ClientImpl::SetCredentials(const std::wstring& user, const std::wstring& password) {
    const std::string userPassword = UserPassword(user, password);
    if (userPassword.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    SetOption(CURLOPT_USERPWD, userPassword.c_str());
}

// Kept here rather than on the handle alone: each proxy attempt starts from these (see Perform).
void ClientImpl::SetProxyCredentials(const std::wstring& user, const std::wstring& password) {
    std::string userPassword = UserPassword(user, password);
    if (userPassword.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    proxyUserPassword_ = std::move(userPassword);
    SetOption(CURLOPT_PROXYUSERPWD, proxyUserPassword_.c_str());
}

void ClientImpl::SetCookie(const std::string& cookie) {
    std::lock_guard<std::mutex> lock(mutex_);
    SetOption(CURLOPT_COOKIE, cookie.empty() ? static_cast<const char*>(nullptr) : cookie.c_str());
}

// The server and its name are always verified, against the given CA file or else the system's
// store. A revocation check whose server cannot be reached (common behind locked-down networks)
// does not fail the handshake; a certificate known to be revoked still does.
// With a CA file libcurl checks the chain and the name itself. Against the system's store it
// leaves both to Schannel, which Wine's does not check at all, so the client checks them too,
// before anything is sent on the connection.
void ClientImpl::ApplySslSettings(const std::string& certificate) {
    SetOption(CURLOPT_SSL_VERIFYPEER, 1L);
    SetOption(CURLOPT_SSL_VERIFYHOST, 2L);
    SetOption(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    SetOption(CURLOPT_CAINFO, certificate.empty() ? static_cast<const char*>(nullptr) : certificate.c_str());
    SetOption(CURLOPT_PREREQFUNCTION, certificate.empty() ? &CheckServerOnMachineStore : nullptr);
    SetOption(CURLOPT_PREREQDATA, static_cast<void*>(this));
}

// Called by libcurl once a connection is made (TLS handshake included) and before a request is
// sent on it, for the first request and for each redirect's. No exception may leave it.
int ClientImpl::CheckServerOnMachineStore(void* data, char*, char*, int, int) {
    auto& client = *static_cast<ClientImpl*>(data);
    client.serverRefused_ = true;  // until the check has passed
    try {
        char* url = nullptr;
        std::string scheme, host;
        if (curl_easy_getinfo(client.handle_, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK ||
            !SchemeAndHost(url, &scheme, &host)) {
            client.serverRefusal_ = "the server's address cannot be read";
            return CURL_PREREQFUNC_ABORT;
        }
        if (scheme != "https") {
            client.serverRefused_ = false;  // nothing to verify on plain HTTP
            return CURL_PREREQFUNC_OK;
        }

        curl_tlssessioninfo* session = nullptr;
        if (curl_easy_getinfo(client.handle_, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
            session->backend != CURLSSLBACKEND_SCHANNEL || !session->internals) {
            client.serverRefusal_ = "no TLS session to verify";
            return CURL_PREREQFUNC_ABORT;
        }
        WinCommon::UniqueCertContext certificate;
        const SECURITY_STATUS queried = ::QueryContextAttributesW(
            static_cast<CtxtHandle*>(session->internals), SECPKG_ATTR_REMOTE_CERT_CONTEXT, certificate.put());
        if (queried != SEC_E_OK || !certificate) {
            client.serverRefusal_ = "the server's certificate cannot be read: " + HexCode(queried);
            return CURL_PREREQFUNC_ABORT;
        }
        // An address in brackets (IPv6) is checked without them.
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        // 0 would be the system's default, longer than a deadline that has just passed.
        const DWORD retrievalMs = client.deadline_ ? static_cast<DWORD>(TransferLimitMs(*client.deadline_)) : 0;
        const HRESULT trust =
            WinCommon::CheckServerCertificate(certificate.get(), WinCommon::ToWide(host), retrievalMs);
        if (FAILED(trust)) {
            client.serverRefusal_ = "the machine does not trust the server's certificate for " + host + ": " +
                                    HexCode(trust);
            return CURL_PREREQFUNC_ABORT;
        }
        client.serverRefused_ = false;
        return CURL_PREREQFUNC_OK;
    } catch (...) {
        return CURL_PREREQFUNC_ABORT;  // no memory to check or to say why: refused all the same
    }
}

void ClientImpl::ApplyTlsFromSettings() {
    ApplySslSettings(settings_ && settings_->HasCertificate() ? settings_->GetCertificate() : std::string());
}

void ClientImpl::ApplyUserAgent() {
    const std::string agent = settings_ ? settings_->GetUserAgent() : std::string();
    if (!agent.empty()) SetOption(CURLOPT_USERAGENT, agent.c_str());
}

void ClientImpl::ApplyProgress(curl_progress_callback callback, void* data) {
    if (callback) {
        SetOption(CURLOPT_PROGRESSFUNCTION, callback);
        SetOption(CURLOPT_PROGRESSDATA, data);
        SetOption(CURLOPT_NOPROGRESS, 0L);
    } else {
        SetOption(CURLOPT_NOPROGRESS, 1L);
    }
}

std::unique_ptr<ClientImpl::FormPost> ClientImpl::ApplyForm(const Form& form) {
    SetOption(CURLOPT_UPLOAD, 0L);
    SetOption(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
    auto post = std::make_unique<FormPost>(form);
    SetOption(CURLOPT_HTTPPOST, post->get());
    return post;
}

std::string ClientImpl::EffectiveMethod() {
    char* method = nullptr;
    return curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_METHOD, &method) == CURLE_OK && method ? method : "";
}

long ClientImpl::ResponseCode() {
    long code = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

// One attempt, given what is left of the operation's deadline. A server that the machine does
// not trust is reported as libcurl reports one that fails its own verification.
CURLcode ClientImpl::PerformWithin(const WinCommon::Deadline& deadline, long connectTimeoutMs) {
    if (deadline.Expired()) return CURLE_OPERATION_TIMEDOUT;
    SetOption(CURLOPT_TIMEOUT_MS, TransferLimitMs(deadline));
    SetOption(CURLOPT_CONNECTTIMEOUT_MS, deadline.Within(connectTimeoutMs));
    deadline_ = &deadline;
    serverRefused_ = false;
    serverRefusal_.clear();
    const CURLcode result = curl_easy_perform(handle_);
    deadline_ = nullptr;
    if (result == CURLE_ABORTED_BY_CALLBACK && serverRefused_) {
        ::OutputDebugStringW(WinCommon::ToWide("HTTP client: server refused: " + serverRefusal_ + "\n").c_str());
        return CURLE_PEER_FAILED_VERIFICATION;
    }
    return result;
}

// The deadline starts before the proxies are looked up, so it bounds the whole operation; the
// lookup itself ends within its own limits.
CURLcode ClientImpl::Perform(const std::string& url, long connectTimeoutMs) {
    if (url.empty()) throw connection_error(CURLE_URL_MALFORMAT, "URL is empty", "");
    const WinCommon::Deadline deadline(deadlineMs_);
    SetOption(CURLOPT_URL, url.c_str());

    const std::vector<Proxy> proxies = settings_ ? settings_->GetProxies(url) : std::vector<Proxy>();
    if (proxies.empty()) {
        // Direct, whatever proxy an earlier operation on this handle used.
        SetOption(CURLOPT_PROXY, "");
        return PerformWithin(deadline, connectTimeoutMs);
    }
    CURLcode result = CURLE_COULDNT_CONNECT;
    for (const Proxy& proxy : proxies) {
        const Credentials credentials = settings_ ? settings_->GetProxyCredentials(proxy) : Credentials();
        SetOption(CURLOPT_PROXY, proxy.host.c_str());
        // A proxy written without a port listens on 80, as the Windows settings mean it.
        SetOption(CURLOPT_PROXYPORT, proxy.port > 0 && proxy.port <= 65535 ? static_cast<long>(proxy.port) : 80L);
        // Credentials that the settings gave an earlier proxy stay on the handle; the first
        // attempt allows Basic, which would hand them to this proxy in clear before it asks.
        SetOption(CURLOPT_PROXYUSERPWD, proxyUserPassword_.empty() ? nullptr : proxyUserPassword_.c_str());
        SetOption(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
        result = PerformWithin(deadline, connectTimeoutMs);
        const bool askedForAuth = result == CURLE_RECV_ERROR || (result == CURLE_OK && ResponseCode() == 407);
        if (askedForAuth) {
            SetOption(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
            SetOption(CURLOPT_PROXYUSERNAME, credentials.user.c_str());
            SetOption(CURLOPT_PROXYPASSWORD, credentials.password.c_str());
            result = PerformWithin(deadline, connectTimeoutMs);
            if (result == CURLE_OK && ResponseCode() == 407) result = CURLE_COULDNT_RESOLVE_PROXY;
        }
        // Past the deadline no further proxy is tried.
        if (result == CURLE_OK || result == CURLE_ABORTED_BY_CALLBACK || deadline.Expired()) break;
    }
    return result;
}

void ClientImpl::CheckConnection(const std::string& url) {
    Operation operation(*this);
    SetOption(CURLOPT_CONNECT_ONLY, 1L);
    CheckCurlCode(Perform(url, kProbeConnectTimeoutMs), url);
}

Response ClientImpl::Request(const http::Request& request, curl_read_callback readCallback, void* readData,
                             curl_off_t size, curl_write_callback writeCallback, void* writeData,
                             curl_progress_callback progressCallback, void* progressData) {
    Operation operation(*this);
    Response response;
    // A form is posted by libcurl itself; naming "POST" again would keep that name on a
    // redirect that libcurl answers without the form.
    const bool formPost = request.body.empty() && !readCallback && !request.form.empty();
    if (!request.method.empty() && !(formPost && request.method == "POST"))
        SetOption(CURLOPT_CUSTOMREQUEST, request.method.c_str());

    HeaderList headers;
    for (const auto& header : request.headers) {
        curl_slist* grown = curl_slist_append(headers.list, (header.first + ": " + header.second).c_str());
        if (!grown) throw std::bad_alloc();
        headers.list = grown;
    }
    if (headers.list) SetOption(CURLOPT_HTTPHEADER, headers.list);

    BodySource body;
    std::unique_ptr<FormPost> form;
    if (!request.body.empty()) {
        body.data = request.body;
        SetOption(CURLOPT_UPLOAD, 1L);
        SetOption(CURLOPT_READFUNCTION, &ReadBody);
        SetOption(CURLOPT_READDATA, static_cast<void*>(&body));
        SetOption(CURLOPT_SEEKFUNCTION, &SeekBody);
        SetOption(CURLOPT_SEEKDATA, static_cast<void*>(&body));
        SetOption(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.data.size()));
    } else if (readCallback) {
        SetOption(CURLOPT_UPLOAD, 1L);
        SetOption(CURLOPT_READFUNCTION, readCallback);
        SetOption(CURLOPT_INFILESIZE_LARGE, size);
        SetOption(CURLOPT_READDATA, readData);
    } else if (!request.form.empty()) {
        form = ApplyForm(request.form);
    } else {
        SetOption(CURLOPT_UPLOAD, 0L);
    }

    if (writeCallback) {
        SetOption(CURLOPT_WRITEFUNCTION, writeCallback);
        SetOption(CURLOPT_WRITEDATA, writeData);
    } else {
        SetOption(CURLOPT_WRITEFUNCTION, &CollectBody);
        SetOption(CURLOPT_WRITEDATA, static_cast<void*>(&response.body));
    }
    SetOption(CURLOPT_HEADERFUNCTION, &ParseHeaderLine);
    SetOption(CURLOPT_HEADERDATA, static_cast<void*>(&response.headers));
    ApplyProgress(progressCallback, progressData);
    ApplyUserAgent();

    CheckCurlCode(Perform(request.url), request.url);
    response.status = static_cast<int>(ResponseCode());
    response.method = EffectiveMethod();
    return response;
}

HeadInfo ClientImpl::Head(const std::string& url) {
    Operation operation(*this);
    SetOption(CURLOPT_HEADER, 0L);
    SetOption(CURLOPT_NOBODY, 1L);
    SetOption(CURLOPT_WRITEFUNCTION, &DiscardBody);
    ApplyUserAgent();
    CheckCurlCode(Perform(url), url);

    HeadInfo info;
    char* text = nullptr;
    if (curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &text) == CURLE_OK && text) {
        info.effectiveUrl = text;
        info.fileName = FileNameOf(WinCommon::ToWide(info.effectiveUrl));
    }
    text = nullptr;
    if (curl_easy_getinfo(handle_, CURLINFO_CONTENT_TYPE, &text) == CURLE_OK && text) info.contentType = text;
    double length = -1;
    if (curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD, &length) == CURLE_OK)
        info.contentLength = static_cast<int>(length);
    return info;
}

DownloadResult ClientImpl::DownloadFile(const std::string& url, const std::wstring& path,
                                        ProgressFunction progress) {
    Operation operation(*this);
    std::ofstream file(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    if (!file) throw connection_error(CURLE_WRITE_ERROR, "Cannot create the download file", url);
    SetOption(CURLOPT_HTTPGET, 1L);
    SetOption(CURLOPT_WRITEFUNCTION, &WriteToFile);
    SetOption(CURLOPT_WRITEDATA, static_cast<void*>(&file));
    ApplyProgress(progress ? &DownloadProgress : nullptr, &progress);
    ApplyUserAgent();
    const CURLcode result = Perform(url);
    file.close();
    if (result == CURLE_OK && !file) throw connection_error(CURLE_WRITE_ERROR, "Cannot write the download file", url);
    CheckCurlCode(result, url);

    DownloadResult download;
    download.status = static_cast<int>(ResponseCode());
    if (download.status >= 400) throw server_error(download.status, "", "");
    char* type = nullptr;
    if (curl_easy_getinfo(handle_, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) download.contentType = type;
    return download;
}

bool ClientImpl::UploadForm(const std::string& url, const Form& form, ProgressFunction progress) {
    Operation operation(*this);
    std::string discarded;
    SetOption(CURLOPT_WRITEFUNCTION, &CollectBody);
    SetOption(CURLOPT_WRITEDATA, static_cast<void*>(&discarded));
    ApplyProgress(progress ? &UploadProgress : nullptr, &progress);
    std::unique_ptr<FormPost> post;
    if (!form.empty()) post = ApplyForm(form);
    ApplyUserAgent();
    CheckCurlCode(Perform(url), url);
    const long status = ResponseCode();
    if (status < 200 || status > 299) throw server_error(static_cast<int>(status), "", "");
    // A redirect that lost the form left nothing uploaded, whatever the last answer says.
    if (!form.empty() && EffectiveMethod() != "POST") throw server_error(static_cast<int>(status), "form not sent", "");
    return true;
}

void ClientImpl::Pause(bool pause) {
    CheckCurlCode(curl_easy_pause(handle_, pause ? CURLPAUSE_ALL : CURLPAUSE_CONT), "");
}

}  // namespace http
