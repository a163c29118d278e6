// ASCII case folding, the one way the library compares names and keywords without regard to
// case. Only A-Z change: no locale is consulted, and bytes above 127 stay as they are.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorelin::platform::ascii {

constexpr unsigned char to_lower(unsigned char b) {
    return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}

constexpr char to_lower(char c) {
    return static_cast<char>(to_lower(static_cast<unsigned char>(c)));
}

// True when `text` is `lower` (which is lower case) in any ASCII case.
constexpr bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (to_lower(text[i]) != lower[i]) return false;
    }
    return true;
}

// True when the two texts are equal in any ASCII case (neither needs to be lower case).
constexpr bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(a[i]) != to_lower(b[i])) return false;
    }
    return true;
}

// The blanks HTTP allows around header values and their parts (RFC 9110's OWS: space and tab).
constexpr bool is_ows(char c) {
    return c == ' ' || c == '\t';
}

// The text without the blanks at either end.
constexpr std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
    return s;
}

// The value of a hexadecimal digit, or -1.
constexpr int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const unsigned char lower = c | 0x20;
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return -1;
}

}  // namespace vorelin::platform::ascii
