// The SQL tokenizer of the sink check: splits a query into words, numbers, quoted strings,
// one-character operators and whitespace, and records the character index at which each token
// begins. It knows no grammar; a small dialect object decides the quoting rules that differ
// between database kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace vorelin::evaluation::rules::sql_injection::tokenizer {

// The database kind the host names for a query.
enum class DbType : std::uint8_t {
    DB2 = 1,
    MySQL = 2,
    Oracle = 3,
    Postgres = 4,
    Sqlite = 5,
    SqlServer = 6,
    Unknown = 7,
};

// 1 to 6 keep their kind; every other number the host passes means Unknown.
DbType db_type_from(std::uint32_t value);

// "DB2", "MySQL", "Oracle", "Postgres", "Sqlite", "SqlServer" or "Unknown".
std::string_view db_type_name(DbType type);

// The quoting and escaping rules of one database kind. The defaults are what most kinds share;
// a dialect overrides only what differs.
class SqlDialect {
public:
    virtual ~SqlDialect() = default;

    // Inside '...', does '' stand for one quote rather than end the string?
    virtual bool does_single_quote_escape_inside_single_quotes() const { return true; }
    // Inside "...", does "" stand for one quote rather than end the string?
    virtual bool does_double_quote_escape_inside_double_quotes() const { return false; }
    // Inside a quoted string, does `c` make the next character literal?
    virtual bool is_escape_character(char32_t c) const { return c == U'\\'; }
    // Outside any token, does `c` open a bracketed sequence running to its end character?
    virtual bool is_string_escape_sequence_start(char32_t) const { return false; }
    // Does `c` close a bracketed sequence?
    virtual bool is_string_escape_sequence_end(char32_t) const { return false; }
};

class DefaultSqlDialect final : public SqlDialect {};

class MySqlDialect final : public SqlDialect {
public:
    bool does_double_quote_escape_inside_double_quotes() const override { return true; }
};

class SqliteDialect final : public SqlDialect {
public:
    bool does_double_quote_escape_inside_double_quotes() const override { return true; }
};

// Knows bracketed names such as [my col].
class SqlServerDialect final : public SqlDialect {
public:
    bool does_double_quote_escape_inside_double_quotes() const override { return true; }
    bool is_string_escape_sequence_start(char32_t c) const override { return c == U'['; }
    bool is_string_escape_sequence_end(char32_t c) const override { return c == U']'; }
};

// The dialect of a database kind.
std::unique_ptr<SqlDialect> make_dialect(DbType type);

enum class SqlTokenState : std::uint8_t {
    Between,  // outside any token
    Word,
    Number,
    DoubleQuoted,
    SingleQuoted,
    Escaped,  // the next character is literal; then the string that was left resumes
};

// One pass over a query, appending token starts (character indices, strictly increasing) to the
// caller's list. The end of the text is never recorded; an unterminated string, bracket or escape
// just stops. The text must be valid UTF-8.
class SqlTokenizer {
public:
    SqlTokenizer(std::string_view text, std::unique_ptr<SqlDialect> dialect,
                 std::vector<std::uint64_t>& boundaries);

    void tokenize();

    // Is the character at the current position `first`, followed by `second`? False when the
    // text ends at or right after the current character.
    bool peek(char32_t first, char32_t second) const;

private:
    struct Current {
        std::size_t byte_offset = 0;
        std::uint64_t char_index = 0;
        char32_t ch = 0;
        std::size_t len = 0;  // bytes of ch in the text
    };

    bool has_current() const { return current_.byte_offset < text_.size(); }
    // Moves `cur` to the next character of `text` (past the end when the text is exhausted).
    static void advance(std::string_view text, Current& cur);
    // Handles the opening character of a bracketed sequence: moves onto its end character when
    // there is one.
    void skip_to_sequence_end();
    void record() { boundaries_.push_back(current_.char_index); }

    // The dialect's answers, each asked at most once per ASCII character (the only characters
    // any dialect names) and remembered; other characters go to the dialect every time.
    bool is_escape_character(char32_t c) {
        return ask(kEscape, c, &SqlDialect::is_escape_character);
    }
    bool is_sequence_start(char32_t c) {
        return ask(kSequenceStart, c, &SqlDialect::is_string_escape_sequence_start);
    }
    bool is_sequence_end(char32_t c) {
        return ask(kSequenceEnd, c, &SqlDialect::is_string_escape_sequence_end);
    }
    bool ask(std::uint8_t answer, char32_t c, bool (SqlDialect::*question)(char32_t) const) {
        if (c >= 128) return (dialect_.get()->*question)(c);
        std::uint8_t& known = ascii_[c];
        const auto asked = static_cast<std::uint8_t>(answer << 4);
        if ((known & asked) == 0) {
            known |= asked | ((dialect_.get()->*question)(c) ? answer : 0);
        }
        return (known & answer) != 0;
    }

    // Low bits: the answers; high bits: which of them are known.
    static constexpr std::uint8_t kEscape = 1;
    static constexpr std::uint8_t kSequenceStart = 2;
    static constexpr std::uint8_t kSequenceEnd = 4;

    std::string_view text_;
    std::vector<std::uint64_t>& boundaries_;
    std::unique_ptr<SqlDialect> dialect_;
    Current current_;
    std::uint8_t ascii_[128] = {};
    bool single_quotes_doubled_ = false;
    bool double_quotes_doubled_ = false;

    // Set once a look-ahead found no end character in the rest of the text: later opening
    // brackets then need no look-ahead of their own, which keeps the pass linear.
    bool no_sequence_end_ahead_ = false;
};

}  // namespace vorelin::evaluation::rules::sql_injection::tokenizer
