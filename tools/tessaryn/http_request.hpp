// Raw HTTP/1.1 requests as a host sees them: request line, headers, blank line, body; and the
// values an agent takes from them, each labelled with where it came from.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace http_request {

struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Request {
    std::string method;
    std::string target;  // as on the request line
    std::string path;    // target without the query
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (ASCII case ignored), or "".
    std::string header(std::string_view name) const;
};

// Parses one request; lines may end with CRLF or LF. A malformed request line or header fails.
Request parse(const std::string& raw);

// Decodes '+' and percent escapes (malformed escapes stay as they are).
std::string url_decode(std::string_view text);

// name=value pairs of a query string or URL-encoded body, decoded.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text);

// name=value pairs of a Cookie header.
std::vector<std::pair<std::string, std::string>> cookie_pairs(std::string_view header);

// Every key and string value of a JSON document with its path ("$.user.name", "$.items[0]");
// keys are labelled with the object's path and the key. Fails on malformed JSON or nesting
// deeper than 512.
struct JsonText {
    bool is_key;
    std::string path;
    std::string text;
};
std::vector<JsonText> json_texts(std::string_view json);

}  // namespace http_request
