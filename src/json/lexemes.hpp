// The tokens of the JSON reader and the lexer that produces them.
//
// Positions are kept twice: in characters (Unicode scalar values, from 0), which is how error
// texts count, and in bytes, which is how callers slice the input. A String token spans both
// quotes; its content is exactly the bytes between them, escapes left as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorelin::json::lexemes {

enum class TokenType : std::uint8_t {
    OpenBrace,
    CloseBrace,
    OpenBracket,
    CloseBracket,
    Colon,
    Comma,
    True,
    False,
    Null,
    String,
    Number,
    Invalid,  // a lexer error; its text is Lexer::invalid_text()
};

std::string_view token_type_name(TokenType id);

struct Token {
    TokenType id = TokenType::Invalid;
    std::uint64_t start = 0;       // character index of the first character
    std::uint64_t end = 0;         // character index just past the token
    std::uint64_t byte_start = 0;  // byte offset of the first character
    std::uint64_t byte_end = 0;    // byte offset just past the token
};

// "Token { id: Number, start: 2, end: 3, byte_start: 2, byte_end: 3 }"
std::string debug_text(const Token& token);

// Reads the whole input (valid UTF-8) one token at a time, skipping whitespace and U+FEFF
// between tokens. The first error becomes one Invalid token, after which the stream ends.
class Lexer {
public:
    explicit Lexer(std::string_view input) : input_(input) {}

    // The next token; nothing at the end of the stream.
    std::optional<Token> next();

    // The error text of the Invalid token, once one was yielded.
    const std::string& invalid_text() const { return invalid_text_; }

private:
    // Reads the byte at pos_ as part of the current character.
    void advance() {
        // Only the lead byte of a character counts; continuation bytes do not.
        count_ += (static_cast<unsigned char>(input_[pos_]) & 0xC0) != 0x80;
        ++pos_;
    }
    bool at_end() const { return pos_ >= input_.size(); }

    Token string_token(std::uint64_t start, std::size_t byte_start);
    // Moves past the characters of a string that need no attention (not '"', '\\' or a
    // control character).
    void skip_plain_string_bytes();
    Token number_token(std::uint64_t start, std::size_t byte_start);
    Token literal_token(std::uint64_t start, std::size_t byte_start, std::string_view rest,
                        TokenType id);
    Token make(TokenType id, std::uint64_t start, std::size_t byte_start) const;

    // Error tokens. `unexpected` reads the character at pos_ and names it with its 1-based
    // position.
    Token unexpected(std::uint64_t start, std::size_t byte_start);
    Token end_of_input(std::uint64_t start, std::size_t byte_start);
    Token invalid(std::uint64_t start, std::size_t byte_start, std::string text);

    std::string_view input_;
    std::size_t pos_ = 0;      // byte offset of the next character
    std::uint64_t count_ = 0;  // characters read so far
    bool done_ = false;
    std::string invalid_text_;
};

}  // namespace vorelin::json::lexemes
