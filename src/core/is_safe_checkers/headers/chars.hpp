// Character classes shared by the header syntax checks. Headers are checked byte by byte: every
// byte of a non-ASCII character is outside all of these classes, so a byte walk rejects exactly
// the values a character walk would.
//
// A class test is one load from a table of the bytes' class bits and one AND: a check that
// accepts "letters, digits, '-' and '.'" asks for those four bits at once, instead of comparing
// the byte with each range and character in turn.
#pragma once

#include <array>
#include <cstdint>

namespace vorelin::is_safe_checkers::headers::chars {

// Class bits; a byte has at most one of them.
inline constexpr std::uint16_t LETTER = 0x001;  // A-Z, a-z
inline constexpr std::uint16_t DIGIT = 0x002;   // 0-9
inline constexpr std::uint16_t HYPHEN = 0x004;
inline constexpr std::uint16_t PLUS = 0x008;
inline constexpr std::uint16_t DOT = 0x010;
inline constexpr std::uint16_t COLON = 0x020;
inline constexpr std::uint16_t SLASH = 0x040;
inline constexpr std::uint16_t EQUALS = 0x080;
inline constexpr std::uint16_t BLANK = 0x100;  // the space character only (a tab is no blank here)
inline constexpr std::uint16_t ALNUM = LETTER | DIGIT;

namespace detail {

constexpr std::array<std::uint16_t, 256> class_table() {
    std::array<std::uint16_t, 256> table{};
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = LETTER;
    for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = LETTER;
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = DIGIT;
    table['-'] = HYPHEN;
    table['+'] = PLUS;
    table['.'] = DOT;
    table[':'] = COLON;
    table['/'] = SLASH;
    table['='] = EQUALS;
    table[' '] = BLANK;
    return table;
}

inline constexpr std::array<std::uint16_t, 256> CLASSES = class_table();

}  // namespace detail

// True when the byte `c` is in one of the classes of `bits`.
inline bool in(char c, std::uint16_t bits) {
    return (detail::CLASSES[static_cast<unsigned char>(c)] & bits) != 0;
}

inline bool is_letter(char c) {
    return in(c, LETTER);
}
inline bool is_digit(char c) {
    return in(c, DIGIT);
}
inline bool is_alnum(char c) {
    return in(c, ALNUM);
}
// Only the space character: a tab is not a blank in header syntax here.
inline bool is_blank(char c) {
    return c == ' ';
}

}  // namespace vorelin::is_safe_checkers::headers::chars
