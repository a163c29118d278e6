// The tokenizer passes runs of plain characters without testing each one in full. Against a
// character-by-character reading of the same rules, on random queries made of the characters the
// rules care about, in every dialect.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/evaluation/rules/sql_injection/tokenizer.hpp"
#include "platform/unicode.hpp"
#include "platform/utf8.hpp"

namespace {

using namespace vorelin::evaluation::rules::sql_injection::tokenizer;
using Boundaries = std::vector<std::uint64_t>;

// The rules one character at a time, asking the dialect every time.
Boundaries reference(std::string_view text, const SqlDialect& dialect) {
    // Boundaries are character indices, so the text is decoded to code points first; indexing
    // bytes would shift each boundary that follows a multi-byte character.
    const std::u32string chars = vorelin::platform::utf8::decode(text);
    const auto is_operator = [](char32_t c) {
        return c == U'*' || c == U'+' || c == U',' || c == U'-' || c == U'=' || c == U'^';
    };
    const auto is_digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
    using State = SqlTokenState;
    Boundaries out;
    State state = State::Between;
    // Holds the state that was just left. Escaped needs it to return to the right kind of string,
    // and Between needs it to tell whether a string has just closed.
    State previous = State::Between;
    // Once a search for the closing character has reached the end of the text in vain, a later one
    // cannot succeed either, so it is not repeated.
    bool no_end_ahead = false;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        switch (state) {
            case State::Between: {
                // Resetting previous limits the memory of a closed string to one character. In
                // "'a'  b" the first blank sees SingleQuoted and is a boundary at 3, the second
                // sees Between and adds nothing, and b follows at 5.
                const State before = previous;
                previous = State::Between;
                if (is_operator(c)) {
                    out.push_back(i);
                } else if (c == U'"') {
                    out.push_back(i);
                    state = State::DoubleQuoted;
                } else if (c == U'\'') {
                    out.push_back(i);
                    state = State::SingleQuoted;
                } else if (dialect.is_string_escape_sequence_start(c)) {
                    out.push_back(i);
                    if (!no_end_ahead) {
                        std::size_t j = i + 1;
                        while (j < chars.size() &&
                               !dialect.is_string_escape_sequence_end(chars[j])) {
                            ++j;
                        }
                        if (j < chars.size()) {
                            // The skipped characters get no boundaries, and the loop's increment
                            // steps past the closing one. With SqlServer, [my col]=1 jumps from 0
                            // to 7 and goes on as a word, so the next boundary is the = at 8.
                            i = j;
                        } else {
                            no_end_ahead = true;
                        }
                    }
                    state = State::Word;
                } else if (is_digit(c)) {
                    out.push_back(i);
                    state = State::Number;
                } else if (vorelin::platform::unicode::is_white_space(c)) {
                    if (before == State::DoubleQuoted || before == State::SingleQuoted) {
                        out.push_back(i);
                    }
                } else {
                    out.push_back(i);
                    state = State::Word;
                }
                break;
            }
            case State::Word:
                previous = State::Word;
                // The ending character is a boundary itself and is used up here, so Between starts
                // with the one after it: a+b gives 0, 1, 2.
                if (vorelin::platform::unicode::is_white_space(c) || is_operator(c)) {
                    out.push_back(i);
                    state = State::Between;
                } else if (c == U'"') {
                    out.push_back(i);
                    state = State::DoubleQuoted;
                } else if (c == U'\'') {
                    out.push_back(i);
                    state = State::SingleQuoted;
                }
                break;
            case State::Number:
                previous = State::Number;
                // Whatever ends the number is recorded but not interpreted. In 1.5e3 the e is a
                // boundary at 3 but starts no word, so the digit after it begins a new number at
                // 4.
                if (!is_digit(c) && c != U'.') {
                    out.push_back(i);
                    state = State::Between;
                }
                break;
            case State::DoubleQuoted:
            case State::SingleQuoted: {
                previous = state;
                const char32_t quote = state == State::DoubleQuoted ? U'"' : U'\'';
                const bool doubled = state == State::DoubleQuoted
                                         ? dialect.does_double_quote_escape_inside_double_quotes()
                                         : dialect.does_single_quote_escape_inside_single_quotes();
                if (dialect.is_escape_character(c)) {
                    state = State::Escaped;
                } else if (c == quote) {
                    // Where doubling is an escape, the first quote of a pair leads to Escaped,
                    // which consumes the second, and the string goes on. Otherwise the first quote
                    // closes the string and the second, read in Between, opens another: x "a""b" y
                    // then gets an extra boundary at 5.
                    const bool again = i + 1 < chars.size() && chars[i + 1] == quote;
                    state = doubled && again ? State::Escaped : State::Between;
                }
                break;
            }
            case State::Escaped:
                // The character is passed over whatever it is, and previous keeps naming the
                // string to return to.
                state = previous;
                break;
        }
    }
    return out;
}

TEST(SqlTokenizerReference, RandomQueriesInEveryDialect) {
    const std::string pieces[] = {"a",        "Z",        "_",  "7",        "0",
                                  ".",        " ",        "\t", "\n",       "'",
                                  "\"",       "\\",       "[",  "]",        "*",
                                  "+",        ",",        "-",  "=",        "^",
                                  "(",        ")",        ";",  "\xc3\xa9", "\xe3\x80\x80",
                                  "\xc2\x85", "\xd9\xa3", "''", "\"\"",     "SELECT",
                                  "12.5",     "  "};
    const DbType types[] = {DbType::DB2,    DbType::MySQL,     DbType::Oracle, DbType::Postgres,
                            DbType::Sqlite, DbType::SqlServer, DbType::Unknown};
    // The fixed seed gives the same queries on each run, so a failure can be repeated.
    std::mt19937 rng(2024);
    for (int round = 0; round < 3000; ++round) {
        std::string query;
        for (int k = static_cast<int>(rng() % 60); k > 0; --k)
            query += pieces[rng() % std::size(pieces)];
        for (DbType type : types) {
            Boundaries got;
            SqlTokenizer(query, make_dialect(type), got).tokenize();
            ASSERT_EQ(got, reference(query, *make_dialect(type)))
                << query << " as " << db_type_name(type);
        }
    }
}

}  // namespace
