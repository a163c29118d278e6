#include "core/evaluation/rules/reflected_xss/js_escape.hpp"

#include <cstddef>

namespace vorelin::evaluation::rules::reflected_xss::js_escape {
namespace {

// Hexadecimal 61 to 7A: the lower-case letters.
bool is_letter_pair(char first, char second) {
    if (first == '6') {
        return (second >= '1' && second <= '9') || (second >= 'A' && second <= 'F') ||
               (second >= 'a' && second <= 'f');
    }
    if (first == '7') return (second >= '0' && second <= '9') || second == 'A' || second == 'a';
    return false;
}

// The end of the escape that starts with the backslash at `p`, or 0 when none starts there.
// Every recognised escape ends with a digit pair; `first` and `second` receive it.
std::size_t escape_end(std::string_view text, std::size_t p, char& first, char& second) {
    const std::size_t n = text.size();
    auto at = [&](std::size_t i) { return i < n ? text[i] : '\0'; };
    auto pair_at = [&](std::size_t i) {
        if (!is_letter_pair(at(i), at(i + 1))) return false;
        first = text[i];
        second = text[i + 1];
        return true;
    };
    const char kind = at(p + 1);
    if (kind == 'x') return pair_at(p + 2) ? p + 4 : 0;
    if (kind != 'u') return 0;
    if (at(p + 2) == '0' && at(p + 3) == '0') return pair_at(p + 4) ? p + 6 : 0;
    if (at(p + 2) != '{') return 0;
    std::size_t i = p + 3;
    while (at(i) == '0') ++i;  // a letter's first digit is never 0, so skipping zeros is safe
    if (!pair_at(i) || at(i + 2) != '}') return 0;
    return i + 3;
}

}  // namespace

char get_char_for_digits(char first, char second) {
    if (first == '6') {
        if (second >= '1' && second <= '9') return static_cast<char>('a' + (second - '1'));
        if (second >= 'a' && second <= 'f') second = static_cast<char>(second - 'a' + 'A');
        return static_cast<char>('j' + (second - 'A'));
    }
    if (second >= '0' && second <= '9') return static_cast<char>('p' + (second - '0'));
    return 'z';
}

std::optional<std::string> unescape_js(std::string_view text) {
    std::optional<std::string> out;
    std::size_t last = 0;
    std::size_t p = text.find('\\');
    while (p != std::string_view::npos) {
        char first = 0;
        char second = 0;
        const std::size_t end = escape_end(text, p, first, second);
        if (end == 0) {
            // The next backslash may be the very next character ("\\x61" decodes its second one).
            p = text.find('\\', p + 1);
            continue;
        }
        if (!out) {
            out.emplace();
            out->reserve(text.size());  // decoding only ever shortens the text
        }
        out->append(text.substr(last, p - last));
        out->push_back(get_char_for_digits(first, second));
        last = end;
        p = text.find('\\', end);
    }
    if (out) out->append(text.substr(last));
    return out;
}

}  // namespace vorelin::evaluation::rules::reflected_xss::js_escape
