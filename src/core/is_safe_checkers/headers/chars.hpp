// Character classes shared by the header syntax checks. Headers are checked byte by byte: every
// byte of a non-ASCII character is outside all of these classes, so a byte walk rejects exactly
// the values a character walk would.
#pragma once

namespace vorelin::is_safe_checkers::headers::chars {

inline bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
inline bool is_alnum(char c) {
    return is_letter(c) || is_digit(c);
}
// Only the space character: a tab is not a blank in header syntax here.
inline bool is_blank(char c) {
    return c == ' ';
}

}  // namespace vorelin::is_safe_checkers::headers::chars
