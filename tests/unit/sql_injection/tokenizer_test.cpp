#include "core/evaluation/rules/sql_injection/tokenizer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/utf8.hpp"

namespace {

using namespace vorelin::evaluation::rules::sql_injection::tokenizer;
using Boundaries = std::vector<std::uint64_t>;

Boundaries tokenize(std::string_view text, DbType type) {
    Boundaries boundaries;
    SqlTokenizer(text, make_dialect(type), boundaries).tokenize();
    return boundaries;
}

constexpr DbType kAllTypes[] = {DbType::DB2,    DbType::MySQL,     DbType::Oracle, DbType::Postgres,
                                DbType::Sqlite, DbType::SqlServer, DbType::Unknown};

// Inputs whose boundaries are the same in every dialect.
TEST(SqlTokenizer, BoundariesShared) {
    struct Case {
        std::string text;
        Boundaries expected;
    };
    const Case cases[] = {
        {"SELECT * FROM t WHERE a = 'x'", {0, 6, 7, 9, 13, 14, 15, 16, 21, 22, 23, 24, 26}},
        {"a='it''s'", {0, 1, 2}},
        {"1.5e3", {0, 3, 4}},
        {"", {}},
        {" \t\r\n ", {}},
        {"a = 'abc", {0, 1, 2, 4}},
        // A backslash escapes the quote after it in either kind of string.
        {R"(a='x\'y' b)", {0, 1, 2, 8, 9}},
        {R"(a="x\"y" b)", {0, 1, 2, 8, 9}},
        // Unterminated escape at the very end.
        {"'abc\\", {0}},
        // Operators are tokens of their own; other punctuation stays inside a word.
        {"x;--", {0, 2, 3}},
        {"a.b f(x); x[abc", {0, 3, 4, 9, 10}},
        {"a+b,c^d*e", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        // The character after a number ends it and is not examined: that quote opens nothing, so
        // the later one does.
        {"12'ab' c", {0, 2, 3, 5}},
        {"1 2", {0, 1, 2}},
        // The whitespace right after a closing quote ends the string; more whitespace does not.
        {"'a'  b", {0, 3, 5}},
        {"'a'b", {0, 3}},
        {"'a'=1", {0, 3, 4}},
        // Non-ASCII letters are word characters; U+3000 and U+00A0 end a word like a space.
        {"h\xC3\xA9llo w\xC3\xB6rld", {0, 5, 6}},
        {"ab\xE3\x80\x80"
         "cd",
         {0, 2, 3}},
        {"ab\xC2\xA0"
         "cd",
         {0, 2, 3}},
        // Indices count characters: the emoji (4 bytes) and "é" (2 bytes) count one each.
        {"'\xF0\x9F\x98\x80\xC3\xA9' OR 1", {0, 4, 5, 7, 8}},
    };
    for (const Case& c : cases) {
        for (DbType type : kAllTypes) {
            EXPECT_EQ(tokenize(c.text, type), c.expected)
                << "'" << c.text << "' as " << db_type_name(type);
        }
    }
}

// x, blank, "a""b", blank, y: a doubled double quote either continues the string or ends one
// string and opens the next.
TEST(SqlTokenizer, DoubledDoubleQuoteDependsOnDialect) {
    const std::string text = "x \"a\"\"b\" y";
    ASSERT_EQ(text.size(), 10u);
    for (DbType type : {DbType::DB2, DbType::Oracle, DbType::Postgres, DbType::Unknown}) {
        EXPECT_EQ(tokenize(text, type), (Boundaries{0, 1, 2, 5, 8, 9})) << db_type_name(type);
    }
    for (DbType type : {DbType::MySQL, DbType::Sqlite, DbType::SqlServer}) {
        EXPECT_EQ(tokenize(text, type), (Boundaries{0, 1, 2, 8, 9})) << db_type_name(type);
    }
}

TEST(SqlTokenizer, BracketedNamesOnlyInSqlServer) {
    EXPECT_EQ(tokenize("[my col]=1", DbType::SqlServer), (Boundaries{0, 8, 9}));
    for (DbType type : kAllTypes) {
        if (type == DbType::SqlServer) continue;
        EXPECT_EQ(tokenize("[my col]=1", type), (Boundaries{0, 3, 4, 8, 9})) << db_type_name(type);
    }
    // Word characters after the closing bracket continue the token.
    EXPECT_EQ(tokenize("[a b]cd e", DbType::SqlServer), (Boundaries{0, 7, 8}));
    // A bracket inside a word is an ordinary character.
    EXPECT_EQ(tokenize("x[a b]", DbType::SqlServer), (Boundaries{0, 3, 4}));
    // Without a closing bracket nothing is skipped: the bracket starts a word.
    EXPECT_EQ(tokenize("[a b", DbType::SqlServer), (Boundaries{0, 2, 3}));
    EXPECT_EQ(tokenize("[ [ [", DbType::SqlServer), (Boundaries{0, 1, 2, 3, 4}));
    // Quotes and multi-byte characters inside the brackets are passed over unexamined.
    EXPECT_EQ(tokenize("[it's \xC3\xA9]=1", DbType::SqlServer), (Boundaries{0, 8, 9}));
    // The first closing bracket ends the sequence.
    EXPECT_EQ(tokenize("[a]] b", DbType::SqlServer), (Boundaries{0, 4, 5}));
}

TEST(SqlTokenizer, PeekLooksAtTheCurrentAndNextCharacter) {
    Boundaries boundaries;
    const SqlTokenizer two("''", make_dialect(DbType::Unknown), boundaries);
    EXPECT_TRUE(two.peek(U'\'', U'\''));
    EXPECT_FALSE(two.peek(U'\'', U'x'));
    EXPECT_FALSE(two.peek(U'x', U'\''));
    const SqlTokenizer one("'", make_dialect(DbType::Unknown), boundaries);
    EXPECT_FALSE(one.peek(U'\'', U'\''));
    const SqlTokenizer empty("", make_dialect(DbType::Unknown), boundaries);
    EXPECT_FALSE(empty.peek(U'\'', U'\''));
    const SqlTokenizer wide("\xC3\xA9\xE3\x80\x80", make_dialect(DbType::Unknown), boundaries);
    EXPECT_TRUE(wide.peek(U'\u00E9', U'\u3000'));
}

TEST(SqlTokenizer, BoundariesAppendToTheCallersList) {
    Boundaries boundaries{99};
    SqlTokenizer("a b", make_dialect(DbType::MySQL), boundaries).tokenize();
    EXPECT_EQ(boundaries, (Boundaries{99, 0, 1, 2}));
}

TEST(SqlTokenizer, ManyOpeningBracketsStayLinear) {
    // Every "[" opens a look-ahead for "]"; there is none, so a naive scan per bracket would be
    // quadratic in the length of the text.
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "[ ";
    const Boundaries boundaries = tokenize(text, DbType::SqlServer);
    ASSERT_EQ(boundaries.size(), 400000u);
    EXPECT_EQ(boundaries.back(), 399999u);
}

TEST(SqlTokenizer, RandomTextsKeepTheInvariant) {
    // Texts made of the characters every state treats specially, in every dialect: boundaries
    // strictly increase and lie before the end of the text.
    const char* pieces[] = {"'",
                            "\"",
                            "\\",
                            "[",
                            "]",
                            " ",
                            "1",
                            ".",
                            "a",
                            "-",
                            "\xC3\xA9",
                            "\xE3\x80\x80",
                            "\xF0\x9F\x98\x80",
                            ";"};
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int len = static_cast<int>(rng() % 24);
        for (int i = 0; i < len; ++i) text += pieces[rng() % std::size(pieces)];
        const std::size_t chars = vorelin::platform::utf8::char_count(text);
        for (DbType type : kAllTypes) {
            const Boundaries b = tokenize(text, type);
            for (std::size_t i = 0; i < b.size(); ++i) {
                ASSERT_LT(b[i], chars) << text;
                if (i > 0) {
                    ASSERT_LT(b[i - 1], b[i]) << text;
                }
            }
        }
    }
}

TEST(DbType, FromHostNumberAndName) {
    EXPECT_EQ(db_type_from(1), DbType::DB2);
    EXPECT_EQ(db_type_from(6), DbType::SqlServer);
    for (std::uint32_t v : {0u, 7u, 8u, 4294967295u}) EXPECT_EQ(db_type_from(v), DbType::Unknown);
    const char* names[] = {"DB2", "MySQL", "Oracle", "Postgres", "Sqlite", "SqlServer", "Unknown"};
    for (std::uint32_t v = 1; v <= 7; ++v) {
        EXPECT_EQ(db_type_name(static_cast<DbType>(v)), names[v - 1]);
    }
}

TEST(SqlDialect, DefaultsAndOverrides) {
    for (DbType type : kAllTypes) {
        const auto d = make_dialect(type);
        EXPECT_TRUE(d->does_single_quote_escape_inside_single_quotes());
        EXPECT_TRUE(d->is_escape_character(U'\\'));
        EXPECT_FALSE(d->is_escape_character(U'\''));
        const bool doubled =
            type == DbType::MySQL || type == DbType::Sqlite || type == DbType::SqlServer;
        EXPECT_EQ(d->does_double_quote_escape_inside_double_quotes(), doubled);
        EXPECT_EQ(d->is_string_escape_sequence_start(U'['), type == DbType::SqlServer);
        EXPECT_EQ(d->is_string_escape_sequence_end(U']'), type == DbType::SqlServer);
        EXPECT_FALSE(d->is_string_escape_sequence_start(U']'));
    }
}

}  // namespace
