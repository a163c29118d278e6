// The JSON reader on its own: the lexer's token positions, the parser's callback contract, and the
// quick reader agreeing with both.
#include <span>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "json/lexemes.hpp"
#include "json/parser.hpp"
#include "json/scan.hpp"

namespace {

using fuzz_support::check;
using vorelin::json::lexemes::Lexer;
using vorelin::json::lexemes::Token;
using vorelin::json::lexemes::TokenType;

// Tokens come in order, inside the input, with character positions that agree with the bytes
// (counted as the tokens go, so the check stays linear); an Invalid token ends the stream.
void check_lexer(std::string_view input) {
    Lexer lexer(input);
    std::uint64_t byte = 0;
    std::uint64_t chars = 0;
    bool ended = false;
    while (auto token = lexer.next()) {
        check(!ended);
        check(token->byte_start >= byte && token->byte_start <= token->byte_end &&
              token->byte_end <= input.size());
        chars += vorelin::platform::utf8::char_count(input.substr(byte, token->byte_start - byte));
        check(token->start == chars);
        chars += vorelin::platform::utf8::char_count(
            input.substr(token->byte_start, token->byte_end - token->byte_start));
        check(token->end == chars);
        byte = token->byte_end;
        if (token->id == TokenType::Invalid) {
            check(!lexer.invalid_text().empty());
            ended = true;
        } else {
            check(token->byte_end > token->byte_start);
        }
    }
}

// Every key and value handed to the callback is a whole String token of the input; a key is the
// last of the keys that lead to it.
void check_parser(std::string_view input) {
    auto is_string = [&](const Token& t) {
        return t.id == TokenType::String && t.byte_end <= input.size() &&
               t.byte_end >= t.byte_start + 2 && input[t.byte_start] == '"' &&
               input[t.byte_end - 1] == '"';
    };
    std::uint64_t last_start = 0;
    bool first = true;
    auto callback = [&](std::string_view text, std::span<const Token> keys, const Token& token,
                        bool is_value) {
        check(text.data() == input.data() && text.size() == input.size());
        check(is_string(token));
        check(first || token.byte_start > last_start);
        first = false;
        last_start = token.byte_start;
        for (const Token& key : keys) check(is_string(key) && key.byte_end <= token.byte_end);
        if (!is_value) {
            check(!keys.empty() && keys.back().byte_start == token.byte_start);
        }
    };
    if (const auto error = vorelin::json::parser::parse(input, callback)) {
        check(!error->details().empty());
        (void)error->debug();
    }
}

// The quick reader accepts exactly the documents the exact one accepts, and hands over the same
// keys and values in the same order.
void check_quick_reader(std::string_view input) {
    std::vector<std::pair<std::string_view, bool>> expected;
    auto exact = [&](std::string_view text, std::span<const Token>, const Token& token,
                     bool is_value) {
        expected.emplace_back(
            text.substr(token.byte_start + 1, token.byte_end - token.byte_start - 2), is_value);
    };
    const bool valid = !vorelin::json::parser::parse(input, exact);
    std::size_t seen = 0;
    bool same = true;
    const bool quick_valid =
        vorelin::json::scan::for_each_string(input, [&](std::string_view content, bool is_value) {
            if (valid) {
                same = same && seen < expected.size() &&
                       expected[seen] == std::make_pair(content, is_value);
            }
            ++seen;
        });
    check(quick_valid == valid);
    if (valid) check(same && seen == expected.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz_support::utf8_prefix(data, size);
    check_lexer(input);
    check_parser(input);
    check_quick_reader(input);
    return 0;
}
