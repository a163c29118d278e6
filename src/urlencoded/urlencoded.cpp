#include "urlencoded/urlencoded.hpp"

#include <array>
#include <cstdint>

namespace urlencoded {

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

int hex(char c) {
    return kHex[static_cast<unsigned char>(c)];
}

}  // namespace

Entries decode_entries(std::string_view text) {
    Entries entries;
    // The decoded text is never longer than the text: "+" stays one byte and "%XY" (three bytes)
    // becomes at most two, so one allocation holds it and writing needs no bound checks.
    std::string& bytes = entries.bytes_;
    bytes.resize(text.size());
    char* const base = bytes.data();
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
            default:
                // A run of bytes copied as they are.
                do {
                    *out++ = *p++;
                } while (p < end && !kSyntax[static_cast<unsigned char>(*p)]);
                break;
        }
    }
    finish_pair();
    bytes.resize(static_cast<std::size_t>(out - base));
    return entries;
}

std::vector<std::string> decode(std::string_view text) {
    const Entries entries = decode_entries(text);
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) out.emplace_back(entries[i]);
    return out;
}

}  // namespace urlencoded
