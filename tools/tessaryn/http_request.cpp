/*
 * Turns raw HTTP/1.1 text into Request values and takes targets and header parameters apart. One
 * offset into the text is passed by reference from parse_all down to parse_one, dechunk and
 * LineReader, so a request starts where the one before it ended. Headers are read before the body
 * because they decide how it is framed: chunked, by length, or by what follows. Malformed text
 * throws ParseError, and a failure in a later request discards the earlier ones too, since
 * parse_all then returns nothing.
 */
#include "http_request.hpp"

#include <cctype>
#include <cstdio>

namespace http_request {
namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// from 0x80 up are where char is signed.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Drops a CR at the end but not at the start. The result is a view into the argument, so the text
// behind it has to outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads lines of `raw` from `pos`, each without its CRLF or LF.
class LineReader {
public:
    // Holds the caller's offset by reference, so the caller can step over body bytes between two
    // calls and the same reader goes on from there.
    LineReader(std::string_view raw, std::size_t& pos) : raw_(raw), pos_(pos) {}
    bool next(std::string_view& line) {
        // False means the end of the text. A blank line returns true with an empty view, which is
        // how callers tell the end of the headers from the end of the input.
        if (pos_ >= raw_.size()) return false;
        std::size_t end = raw_.find('\n', pos_);
        const bool complete = end != std::string_view::npos;
        if (!complete) end = raw_.size();
        line = raw_.substr(pos_, end - pos_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos_ = complete ? end + 1 : end;
        return true;
    }

private:
    std::string_view raw_;
    std::size_t& pos_;
};

// METHOD SP target SP HTTP/x, the method a token.
bool is_request_line(std::string_view line) {
    const std::size_t sp1 = line.find(' ');
    if (sp1 == 0 || sp1 == std::string_view::npos) return false;
    for (char c : line.substr(0, sp1)) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 &&
            std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
            return false;
        }
    }
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    // The target must not be empty and the version must follow the second space directly. 'GET /
    // HTTP/1.1' has its spaces at 3 and 5 and 'HTTP/' from 6; 'GET /a b HTTP/1.1' fails because 'b
    // HTT' follows the second space.
    return sp2 != std::string_view::npos && sp2 > sp1 + 1 && line.substr(sp2 + 1, 5) == "HTTP/";
}

std::size_t skip_line_ends(std::string_view raw, std::size_t pos) {
    while (pos < raw.size() && (raw[pos] == '\r' || raw[pos] == '\n')) ++pos;
    return pos;
}

// Returns npos when the header is absent, which differs from a length of 0: that one means an
// empty body, and the text after it is the next request.
std::size_t content_length(const Request& r) {
    std::optional<std::size_t> length;
    for (const auto& [name, value] : r.headers) {
        if (lower(name) != "content-length") continue;
        // Fifteen digits at most keep std::stoull from overflowing, and the digits-only test
        // refuses signs and lists such as '5, 5'. Repeated headers pass if their numbers agree.
        if (value.empty() || value.size() > 15 ||
            value.find_first_not_of("0123456789") != std::string::npos) {
            throw ParseError("bad Content-Length: '" + value + "'");
        }
        const std::size_t n = std::stoull(value);
        if (length && *length != n) throw ParseError("conflicting Content-Length headers");
        length = n;
    }
    return length.value_or(std::string::npos);
}

bool is_chunked(const Request& r) {
    // Values of repeated headers are joined in order, so 'gzip' and then 'chunked' gives
    // ',gzip,chunked', whose last item is 'chunked'. For 'chunked, gzip' the answer is false.
    std::string codings;
    for (const auto& [name, value] : r.headers) {
        if (lower(name) == "transfer-encoding") codings += "," + lower(value);
    }
    // Chunked has to be the last coding applied; it frames the body whatever Content-Length says.
    std::string_view last = codings;
    if (const std::size_t comma = last.rfind(','); comma != std::string_view::npos)
        last.remove_prefix(comma + 1);
    return trim(last) == "chunked";
}

// Expects pos at the first chunk size line and leaves it after the blank line that ends the
// trailers, or at the end of the text. Trailers are added to r.headers.
std::string dechunk(std::string_view raw, std::size_t& pos, Request& r) {
    std::string body;
    LineReader lines(raw, pos);
    std::string_view line;
    while (true) {
        if (!lines.next(line)) throw ParseError("chunked body ends before its last chunk");
        std::size_t size = 0, digits = 0;
        for (char c : line) {
            if (hex(c) < 0) break;
            // Fifteen hex digits are 60 bits, which a 64-bit size_t holds. Leading zeros count
            // towards the limit.
            if (++digits > 15) throw ParseError("chunk size too large");
            size = size * 16 + static_cast<std::size_t>(hex(c));
        }
        // What follows the digits may only be blanks or an extension starting with ';', which is
        // ignored. '1a;x=1' has two digits, size 26 and rest ';x=1'; '1g' is refused.
        const std::string_view rest = trim(line.substr(digits));
        if (digits == 0 || (!rest.empty() && rest.front() != ';')) {
            throw ParseError("malformed chunk size line: '" + std::string(line) + "'");
        }
        if (size == 0) break;
        // Compared by subtraction because pos + size could wrap around; pos never exceeds the size
        // of the text.
        if (raw.size() - pos < size) throw ParseError("chunked body ends inside a chunk");
        body.append(raw.substr(pos, size));
        pos += size;
        if (pos < raw.size() && raw[pos] == '\r') ++pos;
        if (pos >= raw.size() || raw[pos] != '\n')
            throw ParseError("chunk data not followed by a line end");
        ++pos;
    }
    // Trailer fields are header fields sent after the body.
    while (lines.next(line) && !line.empty()) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            throw ParseError("malformed trailer line: '" + std::string(line) + "'");
        }
        // Appended after the request's own headers, so Request::header still returns the original
        // when a trailer repeats its name.
        r.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                               std::string(trim(line.substr(colon + 1))));
    }
    return body;
}

// Needs pos on a request line with text left, which parse_all ensures by skipping line ends first;
// that is why the result of the first next() is not checked. On return pos is just past the
// request.
Request parse_one(std::string_view raw, std::size_t& pos) {
    Request r;
    LineReader lines(raw, pos);
    std::string_view line;
    lines.next(line);
    if (!is_request_line(line))
        throw ParseError("malformed request line: '" + std::string(line) + "'");
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    r.method = line.substr(0, sp1);
    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    split_target(r);
    bool blank = false;
    while (lines.next(line)) {
        if (line.empty()) {
            blank = true;
            break;
        }
        // The test for an earlier header guards back(), which is undefined on an empty vector.
        if (is_blank(line.front()) && !r.headers.empty()) {
            // An obsolete folded continuation of the previous header's value.
            r.headers.back().second += " " + std::string(trim(line));
            continue;
        }
        // Only the first colon splits, so 'Host: a:80' keeps 'a:80' as its value.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            throw ParseError("malformed header line: '" + std::string(line) + "'");
        }
        r.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                               std::string(trim(line.substr(colon + 1))));
    }
    // The text ended inside the headers, so there is no body to frame and the framing headers are
    // not examined.
    if (!blank) return r;
    if (is_chunked(r)) {
        r.body = dechunk(raw, pos, r);
        return r;
    }
    if (const std::size_t length = content_length(r); length != std::string::npos) {
        if (raw.size() - pos < length) {
            throw ParseError("the body ends after " + std::to_string(raw.size() - pos) +
                             " of the " + std::to_string(length) +
                             " bytes its Content-Length announces");
        }
        r.body = raw.substr(pos, length);
        pos += length;
        return r;
    }
    // Neither: a following request line ends this request, else the rest is its body.
    const std::size_t next = skip_line_ends(raw, pos);
    // Looks at the first non-empty line after the headers without moving pos yet.
    std::size_t next_end = raw.find('\n', next);
    std::string_view next_line = raw.substr(
        next, next_end == std::string_view::npos ? std::string_view::npos : next_end - next);
    if (!next_line.empty() && next_line.back() == '\r') next_line.remove_suffix(1);
    if (next < raw.size() && is_request_line(next_line)) {
        pos = next;
        return r;
    }
    // The body starts at pos, not next, so blank lines in front of it are kept. When only line
    // ends remain, it stays empty.
    if (next < raw.size()) r.body = raw.substr(pos);
    pos = raw.size();
    return r;
}

}  // namespace

std::string Request::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& [n, v] : headers) {
        if (lower(n) == wanted) return v;
    }
    return {};
}

std::vector<Request> parse_all(std::string_view raw) {
    std::vector<Request> requests;
    std::size_t pos = skip_line_ends(raw, 0);
    if (pos >= raw.size()) throw ParseError("empty request");
    while (pos < raw.size()) {
        // An error in the first request passes through unchanged. A later one is prefixed with the
        // count already read, so a failing second request reports 'after request 1: ...'.
        if (requests.empty()) {
            requests.push_back(parse_one(raw, pos));
        } else {
            try {
                requests.push_back(parse_one(raw, pos));
            } catch (const ParseError& e) {
                // Most often a body longer than its Content-Length says.
                throw ParseError("after request " + std::to_string(requests.size()) + ": " +
                                 e.what());
            }
        }
        // Line ends after a body framed by its length are not a request.
        pos = skip_line_ends(raw, pos);
    }
    return requests;
}

void split_target(Request& r) {
    std::string_view t = r.target;
    // The fragment goes first, so a '?' inside it starts no query: '/a#b?c' has path '/a' and an
    // empty query.
    if (const std::size_t hash = t.find('#'); hash != std::string_view::npos) t = t.substr(0, hash);
    if (const std::size_t scheme = t.find("://");
        scheme != std::string_view::npos && t.front() != '/') {
        const std::size_t slash = t.find_first_of("/?", scheme + 3);
        t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
    }
    const std::size_t q = t.find('?');
    r.path = std::string(t.substr(0, q));
    if (r.path.empty() && q != std::string_view::npos) r.path = "/";
    r.query = q == std::string_view::npos ? std::string() : std::string(t.substr(q + 1));
}

// Skips everything up to the first ';' and returns the first parameter of that name, with its name
// compared without case; nothing when there is none.
std::optional<std::string> header_parameter(std::string_view header, std::string_view name) {
    const std::string wanted = lower(name);
    std::size_t i = header.find(';');
    while (i != std::string_view::npos && i < header.size()) {
        ++i;  // past ';'
        const std::size_t eq = header.find('=', i);
        const std::size_t semi = header.find(';', i);
        // A part without '=' before the next ';' is no parameter and is passed over, as 'a' is in
        // '; a; b=1'.
        if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
            i = semi;
            continue;
        }
        const std::string key = lower(trim(header.substr(i, eq - i)));
        std::size_t v = eq + 1;
        while (v < header.size() && is_blank(header[v])) ++v;
        std::string value;
        if (v < header.size() && header[v] == '"') {
            // Browsers write form-data names and file names quoted with '"', CR and LF
            // percent-encoded and backslashes as they are, so a backslash is no escape here
            // (a Windows path keeps its separators).
            const std::size_t close = header.find('"', v + 1);
            const std::size_t end = close == std::string_view::npos ? header.size() : close;
            value = header.substr(v + 1, end - v - 1);
            // The search for the next ';' starts at the closing quote, so one inside the quotes
            // does not split: filename="a;b" gives a;b. With no closing quote the value runs to
            // the end of the header and the loop stops.
            i = close == std::string_view::npos ? std::string_view::npos : header.find(';', close);
        } else {
            const std::size_t end = semi == std::string_view::npos ? header.size() : semi;
            value = trim(header.substr(v, end - v));
            i = semi;
        }
        if (key == wanted) return value;
    }
    return std::nullopt;
}

}  // namespace http_request
