#include "platform/utf8.hpp"

#include <bit>
#include <cstring>

namespace vorelin::platform::utf8 {

std::string Utf8Error::describe() const {
    if (error_len) {
        return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
               std::to_string(valid_up_to);
    }
    return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Error> validate(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const auto load8 = [s](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, s + at, 8);
        return word;
    };
    // Where in a word the first byte above 127 stands, given the word's high bits and that one is
    // set: words are copied from memory on a little-endian machine, so the first byte is lowest.
    static_assert(std::endian::native == std::endian::little);
    const auto first_high = [](std::uint64_t highs) {
        return static_cast<std::size_t>(std::countr_zero(highs)) / 8;
    };
    while (i < n) {
        // Runs of ASCII, the bulk of most texts, sixteen and then eight bytes at a time, to the
        // first byte above 127. The last bytes of a text of eight or more are one word read back
        // from its end (the bytes it reads again are ASCII already), not one byte at a time.
        for (;;) {
            if (i == n) break;
            if (n - i >= 16) {
                const std::uint64_t a = load8(i) & kHighs;
                const std::uint64_t b = load8(i + 8) & kHighs;
                if ((a | b) == 0) {
                    i += 16;
                    continue;
                }
                i += a != 0 ? first_high(a) : 8 + first_high(b);
            } else if (n - i >= 8) {
                const std::uint64_t a = load8(i) & kHighs;
                if (a == 0) {
                    i += 8;
                    continue;
                }
                i += first_high(a);
            } else if (n >= 8) {
                // The word ending at the text's end, without the bytes before `i`.
                const std::uint64_t a = (load8(n - 8) & kHighs) >> (8 * (i - (n - 8)));
                i = a == 0 ? n : i + first_high(a);
            } else {
                while (i < n && s[i] < 0x80) ++i;
            }
            break;
        }
        if (i >= n) break;
        const unsigned char b = s[i];  // above 127
        std::size_t width;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            width = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            width = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            width = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return Utf8Error{i, 1};
        }
        // Count how many bytes of the sequence are well formed.
        std::size_t k = 1;
        if (i + 1 >= n) return Utf8Error{i, std::nullopt};
        if (s[i + 1] < lo || s[i + 1] > hi) return Utf8Error{i, 1};
        ++k;
        while (k < width) {
            if (i + k >= n) return Utf8Error{i, std::nullopt};
            if ((s[i + k] & 0xC0) != 0x80) return Utf8Error{i, static_cast<std::uint8_t>(k)};
            ++k;
        }
        i += width;
    }
    return std::nullopt;
}

Repaired repair(std::string_view bytes) {
    Repaired out;
    std::optional<Utf8Error> error = validate(bytes);
    if (!error) {
        out.text.assign(bytes);
        return out;
    }
    out.text.reserve(bytes.size() + 3);
    // The validator's error is exactly a maximal subpart: the well-formed bytes before the one
    // that broke the sequence, or all that is left when the text ends inside one. Reading on
    // from past it, each byte is validated once, so repair stays linear however many errors.
    std::string_view rest = bytes;
    while (error) {
        out.text.append(rest.substr(0, error->valid_up_to));
        out.text.append("\xEF\xBF\xBD");
        out.repaired = true;
        const std::size_t bad =
            error->error_len ? *error->error_len : rest.size() - error->valid_up_to;
        rest.remove_prefix(error->valid_up_to + bad);
        error = validate(rest);
    }
    out.text.append(rest);
    return out;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

std::size_t prefix_bytes(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == max_chars) return i;
            ++chars;
        }
    }
    return text.size();
}

char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& len) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char b = s[pos];
    len = length_from_lead(b);
    switch (len) {
        case 1:
            return b;
        case 2:
            return (char32_t(b & 0x1F) << 6) | (s[pos + 1] & 0x3F);
        case 3:
            return (char32_t(b & 0x0F) << 12) | (char32_t(s[pos + 1] & 0x3F) << 6) |
                   (s[pos + 2] & 0x3F);
        default:
            return (char32_t(b & 0x07) << 18) | (char32_t(s[pos + 1] & 0x3F) << 12) |
                   (char32_t(s[pos + 2] & 0x3F) << 6) | (s[pos + 3] & 0x3F);
    }
}

std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len;
        out.push_back(decode_at(text, i, len));
        i += len;
    }
    return out;
}

}  // namespace vorelin::platform::utf8
