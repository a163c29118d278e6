// Strings are read several bytes at a time: positions in characters and bytes must come out the
// same as counting character by character, whatever the mix of characters and escapes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json/lexemes.hpp"

namespace {

using vorelin::json::lexemes::Lexer;
using vorelin::json::lexemes::TokenType;

TEST(JsonLexerStrings, PositionsOfLongMixedStrings) {
    // Pieces with their character count.
    const std::pair<std::string, int> pieces[] = {
        {"a", 1},
        {"Z", 1},
        {" ", 1},
        {"\xc3\xa9", 1},
        {"\xe2\x82\xac", 1},
        {"\xf0\x9f\x98\x80", 1},
        {"\\n", 2},
        {"\\\"", 2},
        {"\\u00e9", 6},
        {"\\\\", 2},
        {"~\x7f", 2},
    };
    std::mt19937 rng(11);
    for (int round = 0; round < 500; ++round) {
        std::string content;
        std::uint64_t chars = 0;
        for (int k = static_cast<int>(rng() % 40); k > 0; --k) {
            const auto& [text, count] = pieces[rng() % std::size(pieces)];
            content += text;
            chars += count;
        }
        const std::string input = "[\"" + content + "\",x]";
        Lexer lexer(input);
        ASSERT_EQ(lexer.next()->id, TokenType::OpenBracket);
        const auto string = lexer.next();
        ASSERT_TRUE(string) << content;
        ASSERT_EQ(string->id, TokenType::String) << content;
        EXPECT_EQ(string->start, 1u);
        EXPECT_EQ(string->end, chars + 3) << content;
        EXPECT_EQ(string->byte_end, content.size() + 3) << content;
        ASSERT_EQ(lexer.next()->id, TokenType::Comma);
        ASSERT_EQ(lexer.next()->id, TokenType::Invalid);
        EXPECT_EQ(lexer.invalid_text(),
                  "Unexpected token x in JSON at position " + std::to_string(chars + 5))
            << content;
    }
}

TEST(JsonLexerStrings, StopsAtEveryCharacterThatNeedsAttention) {
    // A control character, a quote or a backslash at any offset of a long string.
    for (std::size_t at = 0; at < 20; ++at) {
        std::string content(20, 'a');
        content[at] = '\x01';
        const std::string input = "\"" + content + "\"";
        Lexer lexer(input);
        ASSERT_EQ(lexer.next()->id, TokenType::Invalid);
        EXPECT_EQ(lexer.invalid_text(),
                  "Unexpected token \x01 in JSON at position " + std::to_string(at + 2));
        content[at] = '"';
        const std::string quoted_input = "\"" + content + "\"";
        Lexer quoted(quoted_input);
        EXPECT_EQ(quoted.next()->byte_end, at + 2);
    }
}

}  // namespace
