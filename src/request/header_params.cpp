/*
 * Splits a header value into its main part and its parameters in a single forward pass. A fault
 * sets `malformed` and reading goes on, so the caller gets both a verdict and what could still be
 * read. parse() holds the position `i`; read_quoted() takes it at an opening quote and returns
 * where parse() must resume. parse() lowercases names before storing them, and values_of() depends
 * on that because it compares them exactly.
 */
#include "request/header_params.hpp"

#include <cstddef>

#include "platform/ascii.hpp"

namespace vorelin::request::header_params {

namespace {

using platform::ascii::is_ows;
using platform::ascii::trim_ows;

// RFC 9110's tchar.
constexpr bool is_tchar(char c) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) return true;
    switch (b) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

bool is_token(std::string_view s) {
    // This is what makes an empty header, "/html" and `a=` malformed.
    if (s.empty()) return false;
    for (char c : s) {
        if (!is_tchar(c)) return false;
    }
    return true;
}

// qdtext and the bytes a quoted-pair may escape: HTAB, SP, visible ASCII, obs-text.
constexpr bool is_quotable(char c) {
    // Through unsigned char, bytes above 127 count as 128 to 255 and pass; as a signed char they
    // would be negative and fail the range.
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7F);
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = platform::ascii::to_lower(c);
    return out;
}

// `type/subtype` (Content-Type) or a lone token (Content-Disposition).
bool is_main_value(std::string_view s) {
    const std::size_t slash = s.find('/');
    if (slash == std::string_view::npos) return is_token(s);
    // A second '/' is no token character, so "a/b/c" fails on its subtype.
    return is_token(s.substr(0, slash)) && is_token(s.substr(slash + 1));
}

// Reads a quoted string whose opening quote is at `s[i]`; returns the position after the closing
// quote (or the end, when it never closes).
std::size_t read_quoted(std::string_view s, std::size_t i, std::string& out, bool& malformed) {
    ++i;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') return i + 1;
        // Both bytes are consumed together, so in `"a\\"` the second backslash cannot escape the
        // quote after it, and that quote closes the string.
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) {
            out.push_back(s[i + 1]);
            i += 2;
            continue;
        }
        if (c == '\\' && i + 1 < s.size() && !is_quotable(s[i + 1])) malformed = true;
        if (!is_quotable(c)) malformed = true;
        out.push_back(c);
        ++i;
    }
    malformed = true;  // unterminated
    return i;
}

}  // namespace

HeaderValue parse(std::string_view header_value) {
    HeaderValue out;
    const std::string_view s = header_value;
    std::size_t i = s.find(';');
    const std::string_view main = trim_ows(s.substr(0, i));
    out.main = lower(main);
    if (!is_main_value(main)) out.malformed = true;
    if (i == std::string_view::npos) return out;
    ++i;

    while (i < s.size()) {
        while (i < s.size() && is_ows(s[i])) ++i;
        if (i == s.size()) break;
        if (s[i] == ';') {  // an empty parameter
            ++i;
            continue;
        }

        // The name runs to '=' (or, without one, to the next ';').
        const std::size_t name_start = i;
        while (i < s.size() && s[i] != '=' && s[i] != ';') ++i;
        const std::string_view raw_name = s.substr(name_start, i - name_start);
        const std::string_view name = trim_ows(raw_name);
        if (i == s.size() || s[i] == ';') {
            // `i` stays on the ';', which the next turn skips as an empty parameter.
            out.malformed = true;  // no '=': nothing to keep
            continue;
        }
        ++i;  // '='
        // Leading blanks were skipped above, so a difference in length means blanks before the
        // '=', as in `a =b`.
        if (name.size() != raw_name.size()) out.malformed = true;
        if (!is_token(name)) out.malformed = true;

        Parameter p;
        p.name = lower(name);
        // Blanks are skipped before the quote test so that `a= "x;y"` is still read as a quoted
        // string and not cut at its inner ';'.
        if (i < s.size() && is_ows(s[i])) {
            out.malformed = true;
            while (i < s.size() && is_ows(s[i])) ++i;
        }
        if (i < s.size() && s[i] == '"') {
            p.quoted = true;
            i = read_quoted(s, i, p.value, out.malformed);
            // Anything between the closing quote and the next ';' is not part of the value.
            const std::size_t next = s.find(';', i);
            // The search for ';' began after the closing quote, so `a="x;y"z; b=c` gives x;y,
            // finds the stray z and resumes at b. After an unterminated string `i` is the end, and
            // `rest` is empty.
            const std::string_view rest =
                s.substr(i, next == std::string_view::npos ? s.npos : next - i);
            if (!trim_ows(rest).empty()) out.malformed = true;
            i = next == std::string_view::npos ? s.size() : next + 1;
        } else {
            const std::size_t next = s.find(';', i);
            const std::string_view raw =
                s.substr(i, next == std::string_view::npos ? s.npos : next - i);
            const std::string_view value = trim_ows(raw);
            // The parameter is kept even when its value is no token: `a=` is stored with an empty
            // value.
            if (!is_token(value)) out.malformed = true;
            p.value = std::string(value);
            i = next == std::string_view::npos ? s.size() : next + 1;
        }
        // Tested only now, when `i` has already moved past the value; leaving earlier would have
        // the value read as the next name.
        if (name.empty()) continue;  // `=value`: no name to keep it under
        out.parameters.push_back(std::move(p));
    }
    return out;
}

// The result views the strings inside `header`, which must outlive it unchanged.
std::vector<std::string_view> values_of(const HeaderValue& header, std::string_view name) {
    std::vector<std::string_view> out;
    for (const Parameter& p : header.parameters) {
        if (p.name == name) out.emplace_back(p.value);
    }
    return out;
}

}  // namespace vorelin::request::header_params
