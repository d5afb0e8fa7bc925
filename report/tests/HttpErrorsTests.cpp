/*
 * Checks how libcurl result codes become http::connection_error or http::cancel_error, each
 * carrying a message, the URL and the code, and that CURLE_OK raises nothing. It also checks that
 * a cancel, caught as a connection_error, clones to a cancel_error, and how HttpStatusText and
 * server_error word HTTP statuses. Each table row is run through the same try/catch, and the catch
 * that fires must match the row's Kind.
 */
#include <gtest/gtest.h>

#include "report/HttpErrors.h"

namespace {

// Which exception a row expects; the catch branch that fires compares itself against it.
enum class Kind { Connection, Cancel };

// One expected outcome: the result code, the exception kind, the text before libcurl's own
// message, and whether the message is libcurl's text alone (then prefix is empty).
struct CurlCase {
    int code;
    Kind kind;
    std::string prefix;  // the message, up to libcurl's own text
    bool strerrorOnly;
};

TEST(HttpErrors, CurlCodesMapToTheirErrorAndMessage) {
    // Codes 35, 60, 77 and 91 expect this prefix, then the code and a space: code 60 gives the
    // prefix, then "60 ", then curl_easy_strerror's text.
    const std::string tls = "Unable to establish SSL connection. Curl error:";
    // Codes 5, 6, 7, 55 and 56 expect libcurl's text alone, and 42 a fixed cancel text with no
    // libcurl text in it.
    const CurlCase cases[] = {
        {1, Kind::Connection, "Curl error:1 ", false},   {3, Kind::Connection, "Curl error:3 ", false},
        {4, Kind::Connection, "Curl error:4 ", false},   {5, Kind::Connection, "", true},
        {6, Kind::Connection, "", true},                 {7, Kind::Connection, "", true},
        {55, Kind::Connection, "", true},                {56, Kind::Connection, "", true},
        {28, Kind::Connection, "Curl error:28 ", false}, {35, Kind::Connection, tls + "35 ", false},
        {60, Kind::Connection, tls + "60 ", false},      {77, Kind::Connection, tls + "77 ", false},
        {91, Kind::Connection, tls + "91 ", false},      {92, Kind::Connection, "Curl error:92 ", false},
        {42, Kind::Cancel, "An operation was cancelled by a user.", false},
    };
    for (const CurlCase& c : cases) {
        SCOPED_TRACE(c.code);
        // Rows hold plain numbers, so each is cast to CURLcode before the call.
        const auto code = static_cast<CURLcode>(c.code);
        try {
            CheckCurlCode(code, "https://h/x");
            // Reached only when CheckCurlCode returned for a failing code.
            ADD_FAILURE() << "nothing raised";
        } catch (const http::cancel_error& error) {
            EXPECT_EQ(Kind::Cancel, c.kind);
            EXPECT_EQ(c.prefix, error.what());
            EXPECT_EQ(c.code, error.code);
        } catch (const http::connection_error& error) {
            EXPECT_EQ(Kind::Connection, c.kind);
            // The connection message must appear both in what() and in the message field.
            const std::string expected = c.strerrorOnly ? curl_easy_strerror(code) : c.prefix + curl_easy_strerror(code);
            EXPECT_EQ(expected, error.what());
            EXPECT_EQ(expected, error.message);
            EXPECT_EQ("https://h/x", error.url);
            EXPECT_EQ(c.code, error.code);
        }
    }
    EXPECT_NO_THROW(CheckCurlCode(CURLE_OK, "u"));
}

TEST(HttpErrors, CancelIsAConnectionErrorAndClonesKeepTheirKind) {
    try {
        CheckCurlCode(CURLE_ABORTED_BY_CALLBACK, "u");
        ADD_FAILURE() << "a cancelled transfer raised nothing";
    } catch (const http::connection_error& error) {
        // clone() is called through the base type and returns a shared_ptr to rest_error, so the
        // dynamic_cast below shows whether the derived kind survived the copy.
        const std::shared_ptr<http::rest_error> copy = error.clone();
        EXPECT_NE(nullptr, dynamic_cast<http::cancel_error*>(copy.get()));
        EXPECT_STREQ(error.what(), copy->what());
        EXPECT_EQ("u", copy->url);
    }
    // An empty second argument gives the status text as what() (see StatusTexts), which is not
    // under test here.
    const http::server_error server(404, "", "");
    EXPECT_NE(nullptr, dynamic_cast<http::server_error*>(server.clone().get()));
}

TEST(HttpErrors, StatusTexts) {
    const std::pair<int, std::string> cases[] = {
        {400, "HTTP Error 400 (Bad Request)"},
        {401, "HTTP Error 401 (Unauthorized)"},
        {403, "HTTP Error 403 (Forbidden)"},
        {404, "HTTP Error 404 (Not Found)"},
        {405, "HTTP Error 405 (Method Not Allowed)"},
        {407, "HTTP Error 407 (Proxy Authentication Required)"},
        {408, "HTTP Error 408 (Request Time-Out)"},
        {410, "HTTP Error 410 (Gone)"},
        {500, "HTTP Error 500 (Internal Server Error)"},
        {502, "HTTP Error 502 (Bad Gateway)"},
        {503, "HTTP Error 503 (Service Temporarily Unavailable)"},
        {504, "HTTP Error 504 (Gateway Timeout)"},
        {507, "HTTP Error 507 (Insufficient Storage)"},
        {418, "HTTP Error 418"},
        {65536 + 404, "HTTP Error 404 (Not Found)"},  // taken as 16 bits
    };
    for (const auto& c : cases) {
        // The cast keeps only 16 bits, so 65536 + 404 arrives as 404 and reads "Not Found"; 418
        // has no name in the table and gets the bare number.
        EXPECT_EQ(c.second, HttpStatusText(static_cast<unsigned short>(c.first)));
        const http::server_error error(static_cast<unsigned short>(c.first), "", "");
        EXPECT_EQ(c.second, error.what());
    }
    // A non-empty second argument replaces the status text as what().
    EXPECT_STREQ("body text", http::server_error(500, "body text", "").what());
}

}  // namespace
