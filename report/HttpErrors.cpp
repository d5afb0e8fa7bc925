/*
 * Builds the client's error types and turns a libcurl result into one of them. CheckCurlCode
 * returns on success; otherwise it throws connection_error, with a TLS message for the TLS list
 * and a generic one for unlisted codes, or cancel_error when a callback stopped the transfer.
 * server_error fills an empty message from HttpStatusText, and each clone makes a copy of its own
 * concrete type, so a copy held as rest_error keeps its kind.
 */
#include "report/HttpErrors.h"

#include <boost/format.hpp>

#include <algorithm>
#include <iterator>

namespace http {

rest_error::rest_error(int code, const std::string& message, const std::string& url)
    : std::runtime_error(message), code(code), message(message), url(url) {}

// The empty message is replaced before the base is built, so what() and message both carry the
// status text, e.g. 404 with "" gives "HTTP Error 404 (Not Found)".
server_error::server_error(int status, const std::string& message, const std::string& url)
    : rest_error(status, message.empty() ? HttpStatusText(static_cast<unsigned short>(status)) : message, url) {}
// make_shared of the concrete type, so a handler that catches rest_error& and calls clone still
// gets a server_error.
std::shared_ptr<rest_error> server_error::clone() const { return std::make_shared<server_error>(*this); }

connection_error::connection_error(int code, const std::string& message, const std::string& url)
    : rest_error(code, message, url) {}
std::shared_ptr<rest_error> connection_error::clone() const { return std::make_shared<connection_error>(*this); }

// cancel_error derives from connection_error, so a connection_error handler also catches
// cancellations unless a cancel_error handler comes before it.
cancel_error::cancel_error(int code, const std::string& message, const std::string& url)
    : connection_error(code, message, url) {}
std::shared_ptr<rest_error> cancel_error::clone() const { return std::make_shared<cancel_error>(*this); }

}  // namespace http

namespace {

bool IsIn(const int* first, const int* last, int code) { return std::find(first, last, code) != last; }

}  // namespace

// The checks run in order: network list, TLS list, then the callback abort, and any remaining code
// falls through to the generic message.
void CheckCurlCode(CURLcode code, const std::string& url) {
    if (code == CURLE_OK) return;
    // Could not resolve the proxy or host, could not connect, send or receive error.
    static const int kNetworkCodes[] = {5, 6, 7, 55, 56};
    // TLS handshake, engine, certificate, cipher, peer verification, CA file, CRL, issuer,
    // pinned key, certificate status.
    static const int kTlsCodes[] = {35, 53, 54, 58, 59, 60, 64, 66, 77, 80, 82, 83, 90, 91};
    const int number = static_cast<int>(code);
    const char* text = curl_easy_strerror(code);
    // Network failures keep libcurl's own text as the message, with no prefix.
    if (IsIn(std::begin(kNetworkCodes), std::end(kNetworkCodes), number))
        throw http::connection_error(number, text, url);
    if (IsIn(std::begin(kTlsCodes), std::end(kTlsCodes), number))
        throw http::connection_error(
            number, (boost::format("Unable to establish SSL connection. Curl error:%1% %2%") % number % text).str(),
            url);
    // A progress or write callback that asks to stop ends the transfer with this code, so it is
    // reported as a cancel, not a failure.
    if (code == CURLE_ABORTED_BY_CALLBACK)
        throw http::cancel_error(number, "An operation was cancelled by a user.", url);
    throw http::connection_error(number, (boost::format("Curl error:%1% %2%") % number % text).str(), url);
}

std::string HttpStatusText(unsigned short status) {
    static const struct {
        unsigned short status;
        const char* text;
    } kNames[] = {
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {407, "Proxy Authentication Required"},
        {408, "Request Time-Out"},
        {410, "Gone"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"},
        {503, "Service Temporarily Unavailable"},
        {504, "Gateway Timeout"},
        {507, "Insufficient Storage"},
    };
    // Every status gets its number; only the listed ones add a name, e.g. 404 gives "HTTP Error
    // 404 (Not Found)" and 418 gives "HTTP Error 418".
    std::string text = "HTTP Error " + std::to_string(status);
    for (const auto& name : kNames)
        if (name.status == status) return text + " (" + name.text + ")";
    return text;
}
