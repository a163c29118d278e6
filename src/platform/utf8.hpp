// UTF-8 validation with precise error descriptions, and character/byte index helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace vorelin::platform::utf8 {

// Where and how a byte sequence stops being UTF-8.
struct Utf8Error {
    std::size_t valid_up_to;                // bytes before the offending sequence are valid
    std::optional<std::uint8_t> error_len;  // length of the invalid sequence; empty when truncated

    // "invalid utf-8 sequence of N bytes from index I" or
    // "incomplete utf-8 byte sequence from index I".
    std::string describe() const;
};

// The first UTF-8 error in `bytes`, or nothing when the whole text is valid.
std::optional<Utf8Error> validate(std::string_view bytes);

inline bool is_valid(std::string_view bytes) {
    return !validate(bytes).has_value();
}

// True when every byte is below 128 (so the text is valid UTF-8). Inline and word by word: the
// quick answer for the short texts of a request, before validate() is asked at all.
inline bool is_ascii(std::string_view text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::uint64_t high = 0;
    if (n >= 8) {
        std::uint64_t word;
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&word, p + i, 8);
            high |= word;
        }
        std::memcpy(&word, p + n - 8, 8);  // the last bytes, as one word ending at the end
        high |= word;
    } else {
        for (std::size_t i = 0; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
    }
    return (high & 0x8080808080808080u) == 0;
}

// A text made valid UTF-8: every ill-formed sequence becomes one U+FFFD per maximal subpart (the
// longest start of a well-formed sequence, or a single byte that starts none), which is how
// Python's bytes.decode("utf-8", "replace") and the WHATWG decoders read bytes that are not
// UTF-8, so the text the library judges is the text those applications were given.
struct Repaired {
    std::string text;
    bool repaired = false;  // something was replaced
};

Repaired repair(std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t char_count(std::string_view text);

// Byte length of the first `max_chars` characters of valid UTF-8 text (the whole text if shorter).
std::size_t prefix_bytes(std::string_view text, std::size_t max_chars);

// Decodes valid UTF-8 text into code points.
std::u32string decode(std::string_view text);

// The byte length a character's first byte announces: 1 below 0x80, 2 up to 0xDF, 3 up to 0xEF,
// 4 from 0xF0. Only the first byte is looked at, so a text that may end inside a character (a
// decoded form value ending in a lone lead byte) needs its bounds checked by the caller.
constexpr std::size_t length_from_lead(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Decodes the code point starting at byte `pos` of valid UTF-8 text; `len` receives its length.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& len);

// Appends the UTF-8 encoding of a scalar value.
inline void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// True for bytes that start a character (not continuation bytes).
inline bool is_char_boundary(std::string_view text, std::size_t pos) {
    return pos == 0 || pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

}  // namespace vorelin::platform::utf8
