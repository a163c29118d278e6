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

}  // namespace vorelin::platform::ascii
