#include "json/lexemes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace vorelin::json::lexemes {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Byte length of the character whose lead byte is `lead`: 1 for a continuation byte, 3 for the
// bytes 0xF8-0xFF that never lead one. The lexer reads valid UTF-8 and bounds the length by what
// is left, so a stray byte cannot make it read past the input.
std::size_t char_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

std::string_view token_type_name(TokenType id) {
    switch (id) {
        case TokenType::OpenBrace:
            return "OpenBrace";
        case TokenType::CloseBrace:
            return "CloseBrace";
        case TokenType::OpenBracket:
            return "OpenBracket";
        case TokenType::CloseBracket:
            return "CloseBracket";
        case TokenType::Colon:
            return "Colon";
        case TokenType::Comma:
            return "Comma";
        case TokenType::True:
            return "True";
        case TokenType::False:
            return "False";
        case TokenType::Null:
            return "Null";
        case TokenType::String:
            return "String";
        case TokenType::Number:
            return "Number";
        case TokenType::Invalid:
            return "Invalid";
    }
    // Reached only when the enum holds a value that none of its enumerators names.
    return "Invalid";
}

std::string debug_text(const Token& token) {
    return fmt::format("Token {{ id: {}, start: {}, end: {}, byte_start: {}, byte_end: {} }}",
                       token_type_name(token.id), token.start, token.end, token.byte_start,
                       token.byte_end);
}

std::optional<Token> Lexer::next() {
    // Set at the end of the input and by invalid(), so every later call returns nothing.
    if (done_) return std::nullopt;
    while (!at_end()) {
        const std::uint64_t start = count_;
        const std::size_t byte_start = pos_;
        const char c = input_[pos_];
        switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
                advance();
                continue;
            case '{':
                advance();
                return make(TokenType::OpenBrace, start, byte_start);
            case '}':
                advance();
                return make(TokenType::CloseBrace, start, byte_start);
            case '[':
                advance();
                return make(TokenType::OpenBracket, start, byte_start);
            case ']':
                advance();
                return make(TokenType::CloseBracket, start, byte_start);
            case ':':
                advance();
                return make(TokenType::Colon, start, byte_start);
            case ',':
                advance();
                return make(TokenType::Comma, start, byte_start);
            case '"':
                return string_token(start, byte_start);
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                return number_token(start, byte_start);
            case 't':
                return literal_token(start, byte_start, "rue", TokenType::True);
            case 'f':
                return literal_token(start, byte_start, "alse", TokenType::False);
            case 'n':
                return literal_token(start, byte_start, "ull", TokenType::Null);
            default:
                // U+FEFF (EF BB BF) is skipped like whitespace.
                if (input_.substr(pos_, 3) == "\xEF\xBB\xBF") {
                    pos_ += 3;
                    // One character of three bytes: count_ rises by one where pos_ rises by three.
                    ++count_;
                    continue;
                }
                return unexpected(start, byte_start);
        }
    }
    done_ = true;
    return std::nullopt;
}

// The end is wherever the lexer stands now, so callers move past the token first. A "{" at the
// very start gives start 0 and end 1.
Token Lexer::make(TokenType id, std::uint64_t start, std::size_t byte_start) const {
    return Token{id, start, count_, byte_start, pos_};
}

Token Lexer::string_token(std::uint64_t start, std::size_t byte_start) {
    advance();  // the opening quote
    for (;;) {
        skip_plain_string_bytes();
        // Skipping stops only at the end, a quote, a backslash or a control character. Once the
        // first two and the control characters are dealt with below, the byte must be a backslash.
        if (at_end()) break;
        const char c = input_[pos_];
        if (c == '"') {
            advance();
            return make(TokenType::String, start, byte_start);
        }
        if (static_cast<unsigned char>(c) < 0x20) return unexpected(start, byte_start);
        advance();  // the backslash
        if (at_end()) break;
        switch (input_[pos_]) {
            case '"':
            case '/':
            case '\\':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                advance();
                break;
            case 'u':
                advance();
                for (int i = 0; i < 4; ++i) {
                    if (at_end()) return end_of_input(start, byte_start);
                    if (!is_hex_digit(input_[pos_])) {
                        // Moves on before invalid(), which ends the token at the current position.
                        advance();
                        return invalid(start, byte_start, "Invalid Unicode escape sequence");
                    }
                    advance();
                }
                break;
            default:
                return unexpected(start, byte_start);
        }
    }
    return end_of_input(start, byte_start);
}

void Lexer::skip_plain_string_bytes() {
    // The bulk of a string: everything but a quote, a backslash and the control characters,
    // eight bytes at a time, then byte by byte near the end of the input. Over locals: the
    // members would be reloaded after every store.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    // The high bit of each byte below `n`; the lowest flagged byte is always a true one (a false
    // flag can only follow a true one).
    const auto bytes_below = [](std::uint64_t x, unsigned n) {
        // A byte below n borrows and gets its high bit set: 0x1F - 0x20 gives 0xFF, while 0x20
        // gives 0. Masking with ~x drops bytes of 0x80 and above, so non-ASCII text does not stop
        // the scan.
        return (x - kOnes * n) & ~x & kHighs;
    };
    // How many of the first `k` bytes start a character: all but the continuation bytes
    // (10xxxxxx).
    const auto starts = [](std::uint64_t x, unsigned k) -> std::uint64_t {
        // Eight bytes are handled apart because shifting a 64-bit value by 64 is undefined. For k
        // = 3 the mask is 0xFFFFFF.
        const std::uint64_t first = k == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * k)) - 1;
        // Shifting left by one puts bit 6 of each byte under its bit 7, so what remains has bit 7
        // set and bit 6 clear.
        const std::uint64_t continuation = x & ~(x << 1) & kHighs & first;
        // The multiplication adds up the one-bit flags in the top byte. Six ASCII letters and the
        // two-byte "é" have one continuation byte, so 8 - 1 = 7 characters.
        return k - (((continuation >> 7) * kOnes) >> 56);
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(input_.data());
    const std::size_t n = input_.size();
    std::size_t pos = pos_;
    std::uint64_t count = count_;
    while (n - pos >= 8) {
        std::uint64_t x;
        std::memcpy(&x, bytes + pos, 8);
        // XOR with a repeated character turns its matches into zero bytes, and zero is the only
        // value below 1.
        const std::uint64_t stop = bytes_below(x, 0x20) | bytes_below(x ^ (kOnes * '"'), 1) |
                                   bytes_below(x ^ (kOnes * '\\'), 1);
        if (stop == 0) {
            count += starts(x, 8);
            pos += 8;
            continue;
        }
        // Turns a bit index into a byte index: a flag in byte 3 is bit 31, and 31 / 8 = 3. This
        // relies on little-endian order, where the lowest byte of x is the first in memory.
        const unsigned k = static_cast<unsigned>(std::countr_zero(stop)) / 8;
        count += starts(x, k);
        // Both exits must write the local positions back, or the caller would see the string
        // unread.
        pos_ = pos + k;
        count_ = count;
        return;
    }
    while (pos < n) {
        const unsigned char b = bytes[pos];
        if (b == '"' || b == '\\' || b < 0x20) break;
        count += (b & 0xC0) != 0x80;
        ++pos;
    }
    pos_ = pos;
    count_ = count;
}

Token Lexer::number_token(std::uint64_t start, std::size_t byte_start) {
    // Reads one or more digits where the grammar requires at least one.
    auto required_digits = [&]() -> std::optional<Token> {
        if (at_end()) return end_of_input(start, byte_start);
        if (!is_digit(input_[pos_])) return unexpected(start, byte_start);
        while (!at_end() && is_digit(input_[pos_])) advance();
        return std::nullopt;
    };

    if (input_[pos_] == '-') {
        advance();
        if (at_end()) return end_of_input(start, byte_start);
        // With this test, and next() having seen a digit when there is no minus, the read of
        // input_[pos_] below stays inside the input.
        if (!is_digit(input_[pos_])) return unexpected(start, byte_start);
    }
    if (input_[pos_] == '0') {
        advance();  // a leading zero is the whole integer part: "01" is two numbers
    } else {
        while (!at_end() && is_digit(input_[pos_])) advance();
    }
    if (!at_end() && input_[pos_] == '.') {
        advance();
        if (auto error = required_digits()) return *error;
    }
    if (!at_end() && (input_[pos_] == 'e' || input_[pos_] == 'E')) {
        advance();
        if (!at_end() && (input_[pos_] == '+' || input_[pos_] == '-')) advance();
        if (auto error = required_digits()) return *error;
    }
    // The character that ended the number is read again between tokens.
    return make(TokenType::Number, start, byte_start);
}

// Nothing is checked after the last letter: "truefalse" gives two tokens. "nul" is an unexpected
// end, and "nulx" reports the x.
Token Lexer::literal_token(std::uint64_t start, std::size_t byte_start, std::string_view rest,
                           TokenType id) {
    advance();  // the first letter, already recognised
    for (char expected : rest) {
        if (at_end()) return end_of_input(start, byte_start);
        if (input_[pos_] != expected) return unexpected(start, byte_start);
        advance();
    }
    return make(id, start, byte_start);
}

// Needs a byte at pos_, so callers test at_end() first. The length is cut to what is left, for a
// multi-byte character broken off by the end of the input.
Token Lexer::unexpected(std::uint64_t start, std::size_t byte_start) {
    const std::size_t length =
        std::min(char_length(static_cast<unsigned char>(input_[pos_])), input_.size() - pos_);
    const std::string_view offending = input_.substr(pos_, length);
    // Counted before the message is built, so the reported position includes the offending
    // character: for "[x" it is 2.
    ++count_;
    pos_ += length;
    return invalid(start, byte_start,
                   fmt::format("Unexpected token {} in JSON at position {}", offending, count_));
}

Token Lexer::end_of_input(std::uint64_t start, std::size_t byte_start) {
    return invalid(start, byte_start, "Unexpected end of JSON input");
}

// The token has no room for the message, so it is kept in invalid_text_ beside it.
Token Lexer::invalid(std::uint64_t start, std::size_t byte_start, std::string text) {
    done_ = true;
    invalid_text_ = std::move(text);
    return make(TokenType::Invalid, start, byte_start);
}

}  // namespace vorelin::json::lexemes
