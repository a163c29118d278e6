#include "request/json_body.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/ascii.hpp"
#include "platform/utf8.hpp"

namespace vorelin::request::json_body {

namespace {

namespace utf8 = platform::utf8;

constexpr char32_t kReplacement = 0xFFFD;

std::uint8_t byte_at(std::string_view text, std::size_t i) {
    return static_cast<std::uint8_t>(text[i]);
}

bool starts_with(std::string_view body, std::string_view prefix) {
    return body.substr(0, prefix.size()) == prefix;
}

using namespace std::string_view_literals;
constexpr std::string_view kBomUtf8 = "\xEF\xBB\xBF"sv;
constexpr std::string_view kBomUtf16BE = "\xFE\xFF"sv;
constexpr std::string_view kBomUtf16LE = "\xFF\xFE"sv;
constexpr std::string_view kBomUtf32BE = "\x00\x00\xFE\xFF"sv;
constexpr std::string_view kBomUtf32LE = "\xFF\xFE\x00\x00"sv;

std::string_view bom_of(Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf8:
            return kBomUtf8;
        case Encoding::Utf16LE:
            return kBomUtf16LE;
        case Encoding::Utf16BE:
            return kBomUtf16BE;
        case Encoding::Utf32LE:
            return kBomUtf32LE;
        case Encoding::Utf32BE:
            return kBomUtf32BE;
    }
    return {};
}

// How many bytes at the end of a UTF-8 text are a character cut short: a lead byte and the
// continuation bytes it allows, with the text ending before the rest. Zero when the text ends on
// a character boundary or in bytes that could never have been a character (those are repaired
// like any others).
std::size_t cut_utf8_tail(std::string_view text) {
    for (std::size_t k = 1; k <= 3 && k <= text.size(); ++k) {
        const std::uint8_t b = byte_at(text, text.size() - k);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
        if (b < 0xC2 || b > 0xF4) return 0;
        // A well-formed start that the text ends in is the validator's "incomplete" answer.
        const auto error = utf8::validate(text.substr(text.size() - k));
        return error && error->valid_up_to == 0 && !error->error_len ? k : 0;
    }
    return 0;
}

Utf8Text from_utf16(std::string_view body, bool big_endian) {
    Utf8Text out;
    // A partial code unit at the end is not read.
    const std::size_t n = body.size() & ~std::size_t{1};
    out.text.reserve(n / 2 + n / 8);
    const auto unit = [&](std::size_t i) -> char32_t {
        const std::uint8_t a = byte_at(body, i);
        const std::uint8_t b = byte_at(body, i + 1);
        return big_endian ? char32_t(a) << 8 | b : char32_t(b) << 8 | a;
    };
    std::size_t i = 0;
    while (i < n) {
        const char32_t u = unit(i);
        i += 2;
        if (u < 0xD800 || u > 0xDFFF) {
            utf8::append(out.text, u);
        } else if (u >= 0xDC00) {
            utf8::append(out.text, kReplacement);  // a low surrogate with no high one before it
            out.repaired = true;
        } else if (i == n) {
            // A high surrogate whose pair the end of the body cut off.
        } else if (const char32_t v = unit(i); v >= 0xDC00 && v <= 0xDFFF) {
            utf8::append(out.text, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
            i += 2;
        } else {
            // The unit after an unpaired high surrogate is read on its own.
            utf8::append(out.text, kReplacement);
            out.repaired = true;
        }
    }
    return out;
}

Utf8Text from_utf32(std::string_view body, bool big_endian) {
    Utf8Text out;
    const std::size_t n = body.size() & ~std::size_t{3};
    out.text.reserve(n / 4 + n / 16);
    for (std::size_t i = 0; i < n; i += 4) {
        const std::uint32_t b0 = byte_at(body, i), b1 = byte_at(body, i + 1),
                            b2 = byte_at(body, i + 2), b3 = byte_at(body, i + 3);
        const std::uint32_t v =
            big_endian ? b0 << 24 | b1 << 16 | b2 << 8 | b3 : b3 << 24 | b2 << 16 | b1 << 8 | b0;
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
            utf8::append(out.text, kReplacement);
            out.repaired = true;
        } else {
            utf8::append(out.text, static_cast<char32_t>(v));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The walk.

bool is_blank(std::uint8_t c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool is_digit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

int hex_value(std::uint8_t c) {
    return platform::ascii::hex_value(c);
}

bool is_identifier(std::string_view key) {
    if (key.empty()) return false;
    const auto word_start = [](std::uint8_t c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!word_start(byte_at(key, 0))) return false;
    for (std::size_t i = 1; i < key.size(); ++i) {
        const std::uint8_t c = byte_at(key, i);
        if (!word_start(c) && !is_digit(c)) return false;
    }
    return true;
}

// Appends `key` as the inside of a JSON string literal, escaped as Python's json.dumps(key,
// ensure_ascii=False) escapes it, so a label reads the same whichever side wrote it.
void append_quoted(std::string& out, std::string_view key) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t run = 0;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const std::uint8_t c = byte_at(key, i);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(key.substr(run, i - run));
        run = i + 1;
        out.push_back('\\');
        switch (c) {
            case '"':
            case '\\':
                out.push_back(static_cast<char>(c));
                break;
            case '\n':
                out.push_back('n');
                break;
            case '\r':
                out.push_back('r');
                break;
            case '\t':
                out.push_back('t');
                break;
            case '\b':
                out.push_back('b');
                break;
            case '\f':
                out.push_back('f');
                break;
            default:
                out.append("u00");
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
                break;
        }
    }
    out.append(key.substr(run));
}

class Walker {
public:
    Walker(std::string_view input, std::size_t max_depth, Visitor& visitor)
        : begin_(reinterpret_cast<const std::uint8_t*>(input.data())),
          end_(begin_ + input.size()),
          p_(begin_),
          max_depth_(max_depth),
          visitor_(visitor) {
        path_ = "$";
    }

    Outcome run();

private:
    // An open container that is visited. Its kind is in `open_`, with the skipped ones.
    struct Frame {
        std::size_t path_size;   // the container's own path, which every member's path extends
        std::size_t next_index;  // arrays: the index of the next element
    };

    // What a string read gave: its decoded text (when asked for) and whether it held a lone
    // surrogate escape.
    struct StringText {
        std::string_view text;
        bool repaired = false;
    };

    bool visible() const { return frames_.size() == open_.size(); }

    void skip_blanks() {
        while (p_ < end_ && is_blank(*p_)) ++p_;
    }

    Outcome fail(const std::uint8_t* at) {
        outcome_.complete = false;
        outcome_.error_offset = static_cast<std::size_t>(at - begin_);
        return outcome_;
    }

    // `p_` at an opening quote: moves past the closing one, or returns false with `error_` where
    // the string stopped being one. With `decode`, `out` receives the text.
    bool read_string(bool decode, StringText& out);
    // Moves past the plain bytes of a string: all but a quote, a backslash and the controls.
    void skip_plain_string_bytes();
    bool read_number();
    bool read_literal(std::string_view word);

    // A container opens at `p_` (already past its bracket), as a value whose path is in path_.
    void open(char kind);
    void close();
    // In an object, before a member: reads the key and the colon after it.
    bool read_member_key();
    // In an array, before an element: the element's path.
    void enter_element();

    const std::uint8_t* const begin_;
    const std::uint8_t* const end_;
    const std::uint8_t* p_;
    const std::uint8_t* error_ = nullptr;
    const std::size_t max_depth_;
    Visitor& visitor_;
    Outcome outcome_;

    // Every open container, innermost last: '{' or '['. One byte a level, so that depth is
    // bounded by memory only, and skipped containers cost no more than this.
    std::string open_;
    // The visited ones among them (the outermost, up to max_depth).
    std::vector<Frame> frames_;
    // The path of the value being read: segments are appended as the walk goes in and cut off
    // as it comes out, so a deep document costs its depth, not its depth squared.
    std::string path_;
    // Decoded text of strings that hold escapes (the others are handed over in place).
    std::string scratch_;
};

void Walker::skip_plain_string_bytes() {
    // Eight bytes at a time while eight remain: the high bit of each byte below `n`, where the
    // lowest flagged byte is always a true one.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const auto bytes_below = [](std::uint64_t x, unsigned n) {
        return (x - kOnes * n) & ~x & kHighs;
    };
    static_assert(std::endian::native == std::endian::little);
    const std::uint8_t* p = p_;
    while (end_ - p >= 8) {
        std::uint64_t x;
        std::memcpy(&x, p, 8);
        const std::uint64_t stop = bytes_below(x, 0x20) | bytes_below(x ^ (kOnes * '"'), 1) |
                                   bytes_below(x ^ (kOnes * '\\'), 1);
        if (stop != 0) {
            p_ = p + std::countr_zero(stop) / 8;
            return;
        }
        p += 8;
    }
    while (p < end_ && *p != '"' && *p != '\\' && *p >= 0x20) ++p;
    p_ = p;
}

bool Walker::read_string(bool decode, StringText& out) {
    ++p_;  // the opening quote
    const std::uint8_t* run = p_;
    bool escaped = false;
    const auto text_of = [](const std::uint8_t* from, const std::uint8_t* to) {
        return std::string_view(reinterpret_cast<const char*>(from),
                                static_cast<std::size_t>(to - from));
    };
    // Reads four hex digits at `p_ + 2` (just past "\u"); false with `error_` set otherwise.
    const auto hex4 = [&](char32_t& value) {
        value = 0;
        for (int i = 2; i < 6; ++i) {
            if (end_ - p_ <= i) {
                error_ = end_;
                return false;
            }
            const int h = hex_value(p_[i]);
            if (h < 0) {
                error_ = p_ + i;
                return false;
            }
            value = value << 4 | static_cast<char32_t>(h);
        }
        return true;
    };
    for (;;) {
        skip_plain_string_bytes();
        if (p_ == end_) {
            error_ = end_;
            return false;
        }
        const std::uint8_t c = *p_;
        if (c == '"') {
            if (decode) {
                if (escaped) {
                    scratch_.append(text_of(run, p_));
                    out.text = scratch_;
                } else {
                    out.text = text_of(run, p_);
                }
            }
            ++p_;
            return true;
        }
        if (c != '\\') {  // a control character
            error_ = p_;
            return false;
        }
        if (decode) {
            if (!escaped) scratch_.clear();
            scratch_.append(text_of(run, p_));
        }
        escaped = true;
        if (end_ - p_ < 2) {
            error_ = end_;
            return false;
        }
        char simple = 0;
        switch (p_[1]) {
            case '"':
                simple = '"';
                break;
            case '\\':
                simple = '\\';
                break;
            case '/':
                simple = '/';
                break;
            case 'b':
                simple = '\b';
                break;
            case 'f':
                simple = '\f';
                break;
            case 'n':
                simple = '\n';
                break;
            case 'r':
                simple = '\r';
                break;
            case 't':
                simple = '\t';
                break;
            case 'u':
                break;
            default:
                error_ = p_ + 1;
                return false;
        }
        if (simple != 0) {
            if (decode) scratch_.push_back(simple);
            p_ += 2;
            run = p_;
            continue;
        }
        char32_t cp;
        if (!hex4(cp)) return false;
        p_ += 6;
        if (cp >= 0xD800 && cp <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            // A high surrogate pairs only with a low one escaped right after it. Anything else
            // after it (a bad escape included) is read on its own.
            char32_t low;
            const std::uint8_t* const keep_error = error_;
            if (hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                p_ += 6;
            }
            error_ = keep_error;
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
            out.repaired = true;
        }
        if (decode) utf8::append(scratch_, cp);
        run = p_;
    }
}

bool Walker::read_number() {
    const auto digits = [&]() {
        if (p_ == end_) {
            error_ = end_;
            return false;
        }
        if (!is_digit(*p_)) {
            error_ = p_;
            return false;
        }
        while (p_ < end_ && is_digit(*p_)) ++p_;
        return true;
    };
    if (*p_ == '-') ++p_;
    if (p_ < end_ && *p_ == '0') {
        ++p_;  // a leading zero is the whole integer part
    } else if (!digits()) {
        return false;
    }
    if (p_ < end_ && *p_ == '.') {
        ++p_;
        if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (!digits()) return false;
    }
    return true;
}

bool Walker::read_literal(std::string_view word) {
    for (const char c : word) {
        if (p_ == end_) {
            error_ = end_;
            return false;
        }
        if (*p_ != static_cast<std::uint8_t>(c)) {
            error_ = p_;
            return false;
        }
        ++p_;
    }
    return true;
}

void Walker::open(char kind) {
    if (visible() && open_.size() < max_depth_) {
        frames_.push_back(Frame{path_.size(), 0});
    } else {
        outcome_.depth_exceeded = true;
    }
    open_.push_back(kind);
}

void Walker::close() {
    if (visible()) {
        path_.resize(frames_.back().path_size);
        frames_.pop_back();
    }
    open_.pop_back();
}

bool Walker::read_member_key() {
    skip_blanks();
    if (p_ == end_ || *p_ != '"') {
        error_ = p_;
        return false;
    }
    const bool shown = visible();
    StringText key;
    if (!read_string(shown, key)) return false;
    if (shown) {
        path_.resize(frames_.back().path_size);
        if (is_identifier(key.text)) {
            path_.push_back('.');
            path_.append(key.text);
        } else {
            path_.append("[\"");
            append_quoted(path_, key.text);
            path_.append("\"]");
        }
        visitor_.text(true, path_, key.text, key.repaired);
    }
    skip_blanks();
    if (p_ == end_ || *p_ != ':') {
        error_ = p_;
        return false;
    }
    ++p_;
    return true;
}

void Walker::enter_element() {
    if (!visible()) return;
    Frame& frame = frames_.back();
    path_.resize(frame.path_size);
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, frame.next_index).ptr;
    path_.push_back('[');
    path_.append(digits, written);
    path_.push_back(']');
    ++frame.next_index;
}

Outcome Walker::run() {
    // Each turn reads one value; the parts of a container are read as they come, each turn
    // starting where a value must stand (and its path in path_, when it is visited).
    for (;;) {
        skip_blanks();
        if (p_ == end_) return fail(end_);
        switch (*p_) {
            case '{':
                ++p_;
                skip_blanks();
                if (p_ < end_ && *p_ == '}') {
                    // An empty object is a whole value, though it still counts for depth.
                    if (!visible() || open_.size() >= max_depth_) outcome_.depth_exceeded = true;
                    ++p_;
                    break;
                }
                open('{');
                if (!read_member_key()) return fail(error_);
                continue;
            case '[':
                ++p_;
                skip_blanks();
                if (p_ < end_ && *p_ == ']') {
                    if (!visible() || open_.size() >= max_depth_) outcome_.depth_exceeded = true;
                    ++p_;
                    break;
                }
                open('[');
                enter_element();
                continue;
            case '"': {
                const bool shown = visible();
                StringText value;
                if (!read_string(shown, value)) return fail(error_);
                if (shown) visitor_.text(false, path_, value.text, value.repaired);
                break;
            }
            case 't':
                if (!read_literal("true")) return fail(error_);
                break;
            case 'f':
                if (!read_literal("false")) return fail(error_);
                break;
            case 'n':
                if (!read_literal("null")) return fail(error_);
                break;
            default:
                if (*p_ != '-' && !is_digit(*p_)) return fail(p_);
                if (!read_number()) return fail(error_);
                break;
        }
        // A value ended: close what it ends, then find where the next one goes.
        for (;;) {
            skip_blanks();
            if (open_.empty()) {
                if (p_ != end_) return fail(p_);
                outcome_.complete = true;
                return outcome_;
            }
            if (p_ == end_) return fail(end_);
            const std::uint8_t c = *p_;
            if (c == ',') {
                ++p_;
                break;
            }
            if ((c == '}' && open_.back() == '{') || (c == ']' && open_.back() == '[')) {
                ++p_;
                close();
                continue;
            }
            return fail(p_);
        }
        if (open_.back() == '{') {
            if (!read_member_key()) return fail(error_);
        } else {
            enter_element();
        }
    }
}

}  // namespace

Encoding detect(std::string_view body, [[maybe_unused]] std::string_view charset) {
    if (starts_with(body, kBomUtf32BE)) return Encoding::Utf32BE;
    if (starts_with(body, kBomUtf32LE)) return Encoding::Utf32LE;
    if (starts_with(body, kBomUtf16BE)) return Encoding::Utf16BE;
    if (starts_with(body, kBomUtf16LE)) return Encoding::Utf16LE;
    if (starts_with(body, kBomUtf8)) return Encoding::Utf8;
    if (body.size() >= 4) {
        if (byte_at(body, 0) == 0) {
            return byte_at(body, 1) != 0 ? Encoding::Utf16BE : Encoding::Utf32BE;
        }
        if (byte_at(body, 1) == 0) {
            return byte_at(body, 2) != 0 || byte_at(body, 3) != 0 ? Encoding::Utf16LE
                                                                  : Encoding::Utf32LE;
        }
    } else if (body.size() == 2) {
        if (byte_at(body, 0) == 0) return Encoding::Utf16BE;
        if (byte_at(body, 1) == 0) return Encoding::Utf16LE;
    }
    return Encoding::Utf8;
}

Utf8Text to_utf8(std::string_view body, Encoding encoding) {
    if (starts_with(body, bom_of(encoding))) body.remove_prefix(bom_of(encoding).size());
    switch (encoding) {
        case Encoding::Utf8: {
            body.remove_suffix(cut_utf8_tail(body));
            utf8::Repaired repaired = utf8::repair(body);
            return Utf8Text{std::move(repaired.text), repaired.repaired};
        }
        case Encoding::Utf16LE:
            return from_utf16(body, false);
        case Encoding::Utf16BE:
            return from_utf16(body, true);
        case Encoding::Utf32LE:
            return from_utf32(body, false);
        case Encoding::Utf32BE:
            return from_utf32(body, true);
    }
    return {};
}

Outcome walk(std::string_view utf8, std::size_t max_depth, Visitor& visitor) {
    return Walker(utf8, max_depth, visitor).run();
}

}  // namespace vorelin::request::json_body
