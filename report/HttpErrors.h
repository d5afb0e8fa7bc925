// Failures of the HTTP client: an error status from the server, a failed transfer, or a
// transfer that one of the caller's callbacks stopped.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace http {

class rest_error : public std::runtime_error {
public:
    rest_error(int code, const std::string& message, const std::string& url);
    // A heap copy of the most-derived error, so a holder can keep it past the handler.
    virtual std::shared_ptr<rest_error> clone() const = 0;

    int code;             // HTTP status for server_error, CURLcode otherwise
    std::string message;  // the same text as what()
    std::string url;      // the failed transfer's URL, empty where the raiser has none
};

class server_error : public rest_error {
public:
    // An empty message becomes HttpStatusText(status).
    server_error(int status, const std::string& message, const std::string& url);
    std::shared_ptr<rest_error> clone() const override;
};

class connection_error : public rest_error {
public:
    connection_error(int code, const std::string& message, const std::string& url);
    std::shared_ptr<rest_error> clone() const override;
};

class cancel_error : public connection_error {
public:
    cancel_error(int code, const std::string& message, const std::string& url);
    std::shared_ptr<rest_error> clone() const override;
};

}  // namespace http

// Returns for CURLE_OK; raises the matching http error for every other code.
void CheckCurlCode(CURLcode code, const std::string& url);
// "HTTP Error 404 (Not Found)" and the like; "HTTP Error <n>" for statuses without a name.
std::string HttpStatusText(unsigned short status);
