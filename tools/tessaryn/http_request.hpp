// Raw HTTP/1.1 requests as a host sees them: request line, headers, blank line, body (framed by
// Content-Length or chunked transfer coding). Their values are read by the library
// (evaluate_request).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http_request {

struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Request {
    std::string method;
    std::string target;  // as on the request line (a HAR entry's URL)
    std::string path;    // target without the query (and without scheme and host)
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Set when the text this request was read from was itself repaired before it could be read
    // (a HAR file is JSON, which has to be UTF-8): every U+FFFD in its values may stand for bad
    // bytes.
    bool source_repaired = false;
    // Set when a HAR entry holds no usable request: why. The entry keeps its number, and the
    // archive's other requests are still read.
    std::string unusable;

    // The first header of that name (ASCII case ignored), or "".
    std::string header(std::string_view name) const;
};

// Every request of a raw HTTP/1.1 text (pipelined requests follow each other; lines may end with
// CRLF or LF). A body is framed by chunked transfer coding, else by Content-Length; a request with
// neither takes the rest of the text as its body unless another request line follows, which is
// how hand-written request files are usually laid out.
std::vector<Request> parse_all(std::string_view raw);

// Splits an absolute URL or origin-form target into the path and the query.
void split_target(Request& request);

// The value of a parameter (`boundary=...`) of a header such as Content-Type, unquoted.
std::optional<std::string> header_parameter(std::string_view header, std::string_view name);

}  // namespace http_request
