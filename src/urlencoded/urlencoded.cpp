#include "urlencoded/urlencoded.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorelin::urlencoded {

namespace {

// The hex value of an ASCII digit, or -1.
constexpr std::array<std::int8_t, 256> kHex = [] {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::int8_t>(c - 'A' + 10);
    return table;
}();

// The bytes the decoder reacts to; every other byte (every byte of a multi-byte character among
// them) is copied through unchanged.
constexpr std::array<bool, 256> kSyntax = [] {
    std::array<bool, 256> table{};
    table['&'] = table['+'] = table['%'] = table['='] = true;
    return table;
}();

// The high bit of each byte of `x` that is "&", "+", "%" or "="; the lowest flagged byte is
// always a true one (a false flag can only follow a true one).
std::uint64_t syntax_bytes(std::uint64_t x) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    return zero_bytes(x ^ (kOnes * '&')) | zero_bytes(x ^ (kOnes * '+')) |
           zero_bytes(x ^ (kOnes * '%')) | zero_bytes(x ^ (kOnes * '='));
}

// Copies the bytes from `p` up to the first "&", "+", "%" or "=" (or the end) to `out`, and
// returns how many it copied. Sixteen bytes are compared at a time while sixteen remain (the output
// never runs ahead of the input, so a whole block fits there too), then eight, then one. In whole
// blocks a "+" is written as the blank it stands for and the run goes on: the words of a value
// are one run, not one each.
std::size_t copy_plain_run(const char* p, const char* end, char* out) {
    const char* const start = p;
#if defined(__SSE2__)
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i plus = _mm_set1_epi8('+');
    const __m128i plus_to_blank = _mm_set1_epi8('+' ^ ' ');
    const __m128i percent = _mm_set1_epi8('%');
    const __m128i equals = _mm_set1_epi8('=');
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i blanks = _mm_and_si128(_mm_cmpeq_epi8(x, plus), plus_to_blank);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(x, blanks));
        const __m128i hits =
            _mm_or_si128(_mm_cmpeq_epi8(x, amp),
                         _mm_or_si128(_mm_cmpeq_epi8(x, percent), _mm_cmpeq_epi8(x, equals)));
        if (const auto stop = static_cast<unsigned>(_mm_movemask_epi8(hits)); stop != 0) {
            return static_cast<std::size_t>(p - start) + std::countr_zero(stop);
        }
        p += 16;
        out += 16;
    }
#endif
    while (end - p >= 8) {
        std::uint64_t x;
        std::memcpy(&x, p, 8);
        std::memcpy(out, &x, 8);
        if (const std::uint64_t stop = syntax_bytes(x); stop != 0) {
            return static_cast<std::size_t>(p - start) + std::countr_zero(stop) / 8;
        }
        p += 8;
        out += 8;
    }
    while (p < end && !kSyntax[static_cast<unsigned char>(*p)]) *out++ = *p++;
    return static_cast<std::size_t>(p - start);
}

int hex(char c) {
    return kHex[static_cast<unsigned char>(c)];
}

}  // namespace

Entries decode_entries(std::string_view text) {
    Entries entries;
    // The decoded text is never longer than the text: "+" stays one byte and "%XY" (three bytes)
    // becomes at most two, so one allocation holds it and writing needs no bound checks.
    entries.bytes_ = std::make_unique_for_overwrite<char[]>(text.size());
    char* const base = entries.bytes_.get();
    char* out = base;
    char* pair_start = base;
    char* name_end = nullptr;  // set once the pair's "=" was read
    const auto finish_pair = [&] {
        char* const split = name_end != nullptr ? name_end : out;
        if (out != pair_start) {
            entries.ends_.push_back(static_cast<std::size_t>(split - base));
            entries.ends_.push_back(static_cast<std::size_t>(out - base));
        }
        pair_start = out;
        name_end = nullptr;
    };
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        switch (*p) {
            case '&':
                finish_pair();
                ++p;
                break;
            case '+':
                *out++ = ' ';
                ++p;
                break;
            case '=':
                // Only the first "=" of a pair separates; later ones are part of the value.
                if (name_end == nullptr) {
                    name_end = out;
                } else {
                    *out++ = '=';
                }
                ++p;
                break;
            case '%': {
                // The two characters after "%" belong to the escape whatever they are: an
                // escape that is not two hex digits stays as written, its characters taken
                // literally (no pair end, no space, no new escape). One cut off by the end of
                // the text stays as written too.
                *out++ = '%';
                ++p;
                if (p == end) break;
                const int high = hex(*p);
                *out++ = *p++;
                if (high < 0 || p == end) break;
                const int low = hex(*p);
                if (low < 0) {
                    *out++ = *p++;
                    break;
                }
                ++p;
                // The character U+0000..U+00FF in UTF-8 over the "%X" just written: a decoded
                // byte is a code point of its own, never part of a multi-byte sequence ("%C3%A9"
                // is two characters).
                const unsigned code = static_cast<unsigned>(high * 16 + low);
                out -= 2;
                if (code < 0x80) {
                    *out++ = static_cast<char>(code);
                } else {
                    *out++ = static_cast<char>(0xC0 | (code >> 6));
                    *out++ = static_cast<char>(0x80 | (code & 0x3F));
                }
                break;
            }
            default: {
                // A run of bytes copied as they are, this one first.
                *out++ = *p++;
                const std::size_t copied = copy_plain_run(p, end, out);
                p += copied;
                out += copied;
                break;
            }
        }
    }
    finish_pair();
    return entries;
}

std::vector<std::string> decode(std::string_view text) {
    const Entries entries = decode_entries(text);
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) out.emplace_back(entries[i]);
    return out;
}

}  // namespace vorelin::urlencoded
