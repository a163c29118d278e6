// Raw HTTP/1.1 requests as a host sees them: request line, headers, blank line, body (framed by
// Content-Length or chunked transfer coding). Whole requests are read into values by the library
// (evaluate_request); the json and form commands read their one body here.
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

// Decodes percent escapes, and '+' as a blank unless `plus_is_space` is false (the extended
// parameter form `filename*=UTF-8''...` has no '+'). Malformed escapes stay as they are.
std::string url_decode(std::string_view text, bool plus_is_space = true);

// name=value pairs of a query string or URL-encoded body, decoded.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text);

// Every key and string value of a JSON document with the path of its member: `$` is the root, a
// key that is an identifier is `.key`, any other key `["..."]` (JSON-escaped), array elements
// `[0]`, so no two members share a path. A key carries the path of the member it names. Fails on
// malformed JSON or nesting deeper than 512.
struct JsonText {
    bool is_key;
    std::string path;
    std::string text;
    bool repaired;  // a \u escape named a lone surrogate, now U+FFFD
};
std::vector<JsonText> json_texts(std::string_view json);
// The path of member `key` of the object at `parent`.
std::string json_member_path(const std::string& parent, std::string_view key);
// A JSON string literal for the text (quotes included).
std::string json_quote(std::string_view text);

// The value of a parameter (`boundary=...`) of a header such as Content-Type, unquoted.
std::optional<std::string> header_parameter(std::string_view header, std::string_view name);

}  // namespace http_request
