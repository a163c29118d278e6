// The quick reader: the same grammar as the lexer and parser (parser.hpp), in one loop over the
// bytes that keeps no character positions and builds no tokens, for callers that only want the
// keys and string values of a valid document. It says only whether the document is valid; the
// exact reader is the one to ask what is wrong with one that is not (its error texts count
// characters, which this one does not).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorelin::json::scan {

namespace detail {

// Moves past whitespace and U+FEFF (EF BB BF), which may stand between any two tokens.
inline const unsigned char* skip_blanks(const unsigned char* p, const unsigned char* end) {
    while (p < end) {
        const unsigned char c = *p;
        // The common case: a token starts here (bytes from DEL up, U+FEFF's first among them,
        // go the long way).
        if (static_cast<unsigned char>(c - 0x21) < 0x5E) break;
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            ++p;
        } else if (c == 0xEF && end - p >= 3 && p[1] == 0xBB && p[2] == 0xBF) {
            p += 3;
        } else {
            break;
        }
    }
    return p;
}

// `p` just past an opening quote: the closing quote, or null for a string that is not valid (a
// control character, an unknown escape, a short \u escape, no closing quote). Plain bytes go
// eight at a time.
inline const unsigned char* string_end(const unsigned char* p, const unsigned char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    // The high bit of each byte below `n`; the lowest flagged byte is always a true one.
    const auto bytes_below = [](std::uint64_t x, unsigned n) {
        return (x - kOnes * n) & ~x & kHighs;
    };
    for (;;) {
        // To the next quote, backslash or control character: sixteen bytes at a time with vector
        // compares where the machine has them, eight at a time while eight remain, then byte by
        // byte.
        for (;;) {
#if defined(__SSE2__)
            if (end - p >= 16) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                // Bytes below 0x20: their unsigned minimum with 0x1F is themselves.
                const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
                const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
                const __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
                const auto stop = static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(control, quote), backslash)));
                if (stop != 0) {
                    p += std::countr_zero(stop);
                    break;
                }
                p += 16;
                continue;
            }
#endif
            if (end - p < 8) {
                while (p < end && *p != '"' && *p != '\\' && *p >= 0x20) ++p;
                if (p == end) return nullptr;
                break;
            }
            std::uint64_t x;
            std::memcpy(&x, p, 8);
            const std::uint64_t stop = bytes_below(x, 0x20) | bytes_below(x ^ (kOnes * '"'), 1) |
                                       bytes_below(x ^ (kOnes * '\\'), 1);
            if (stop != 0) {
                p += std::countr_zero(stop) / 8;
                break;
            }
            p += 8;
        }
        if (*p == '"') return p;
        if (*p < 0x20) return nullptr;
        // A backslash and what it escapes.
        if (end - p < 2) return nullptr;
        switch (p[1]) {
            case '"':
            case '/':
            case '\\':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                p += 2;
                break;
            case 'u':
                if (end - p < 6) return nullptr;
                for (int i = 2; i < 6; ++i) {
                    const unsigned char h = p[i];
                    const bool hex =
                        (h >= '0' && h <= '9') || ((h | 0x20) >= 'a' && (h | 0x20) <= 'f');
                    if (!hex) return nullptr;
                }
                p += 6;
                break;
            default:
                return nullptr;
        }
    }
}

inline bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// `p` at the first character of a number: just past it, or null when it is not one.
inline const unsigned char* number_end(const unsigned char* p, const unsigned char* end) {
    if (*p == '-') {
        ++p;
        if (p == end || !is_digit(*p)) return nullptr;
    }
    if (*p == '0') {
        ++p;  // a leading zero is the whole integer part
    } else {
        while (p < end && is_digit(*p)) ++p;
    }
    if (p < end && *p == '.') {
        ++p;
        if (p == end || !is_digit(*p)) return nullptr;
        while (p < end && is_digit(*p)) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        if (p == end || !is_digit(*p)) return nullptr;
        while (p < end && is_digit(*p)) ++p;
    }
    return p;
}

}  // namespace detail

// Calls `on_string(content, is_value)` for every key (false) and string value (true) in document
// order, `content` being the bytes between the quotes as written (escapes included). True when
// `input` (valid UTF-8) is one complete JSON document; on false, strings before the place where
// it went wrong may have been handed over already.
template <class F>
bool for_each_string(std::string_view input, F&& on_string) {
    using detail::skip_blanks;
    const auto* p = reinterpret_cast<const unsigned char*>(input.data());
    const auto* const end = p + input.size();
    // The open containers, innermost last: '{' or '['. On the heap, so that depth is bounded by
    // memory only, as in the exact reader.
    std::string open;
    const auto read_string = [&](bool is_value) {
        const unsigned char* close = detail::string_end(p + 1, end);
        if (close == nullptr) return false;
        on_string(std::string_view(reinterpret_cast<const char*>(p + 1),
                                   static_cast<std::size_t>(close - p - 1)),
                  is_value);
        p = close + 1;
        return true;
    };
    const auto literal = [&](std::string_view word) {
        if (static_cast<std::size_t>(end - p) < word.size() ||
            std::memcmp(p, word.data(), word.size()) != 0) {
            return false;
        }
        p += word.size();
        return true;
    };
    // Each iteration reads one value (the parts of a container as they come).
    for (;;) {
        p = skip_blanks(p, end);
        if (p == end) return false;
        switch (*p) {
            case '{':
                ++p;
                p = skip_blanks(p, end);
                if (p < end && *p == '}') {
                    ++p;
                    break;  // an empty object is a whole value
                }
                open.push_back('{');
                // The first member's key, then its value.
                if (p == end || *p != '"' || !read_string(false)) return false;
                p = skip_blanks(p, end);
                if (p == end || *p != ':') return false;
                ++p;
                continue;
            case '[':
                ++p;
                p = skip_blanks(p, end);
                if (p < end && *p == ']') {
                    ++p;
                    break;
                }
                open.push_back('[');
                continue;  // the first element
            case '"':
                if (!read_string(true)) return false;
                break;
            case 't':
                if (!literal("true")) return false;
                break;
            case 'f':
                if (!literal("false")) return false;
                break;
            case 'n':
                if (!literal("null")) return false;
                break;
            default:
                if (*p != '-' && !detail::is_digit(*p)) return false;
                p = detail::number_end(p, end);
                if (p == nullptr) return false;
                break;
        }
        // A value ended: close what it ends, then find where the next one goes.
        for (;;) {
            p = skip_blanks(p, end);
            if (open.empty()) return p == end;
            if (p == end) return false;
            const unsigned char c = *p++;
            if (c == ',') break;
            if ((c == '}' && open.back() == '{') || (c == ']' && open.back() == '[')) {
                open.pop_back();
                continue;
            }
            return false;
        }
        if (open.back() == '{') {
            p = skip_blanks(p, end);
            if (p == end || *p != '"' || !read_string(false)) return false;
            p = skip_blanks(p, end);
            if (p == end || *p != ':') return false;
            ++p;
        }
    }
}

}  // namespace vorelin::json::scan
