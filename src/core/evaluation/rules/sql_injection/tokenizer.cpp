#include "core/evaluation/rules/sql_injection/tokenizer.hpp"

#include "platform/unicode.hpp"

#include "platform/utf8.hpp"

namespace vorelin::evaluation::rules::sql_injection::tokenizer {

DbType db_type_from(std::uint32_t value) {
    if (value >= 1 && value <= 6) return static_cast<DbType>(value);
    return DbType::Unknown;
}

std::string_view db_type_name(DbType type) {
    switch (type) {
        case DbType::DB2:
            return "DB2";
        case DbType::MySQL:
            return "MySQL";
        case DbType::Oracle:
            return "Oracle";
        case DbType::Postgres:
            return "Postgres";
        case DbType::Sqlite:
            return "Sqlite";
        case DbType::SqlServer:
            return "SqlServer";
        case DbType::Unknown:
            break;
    }
    return "Unknown";
}

std::unique_ptr<SqlDialect> make_dialect(DbType type) {
    switch (type) {
        case DbType::MySQL:
            return std::make_unique<MySqlDialect>();
        case DbType::Sqlite:
            return std::make_unique<SqliteDialect>();
        case DbType::SqlServer:
            return std::make_unique<SqlServerDialect>();
        case DbType::DB2:
        case DbType::Oracle:
        case DbType::Postgres:
        case DbType::Unknown:
            break;
    }
    return std::make_unique<DefaultSqlDialect>();
}

namespace {

bool is_operator(char32_t c) {
    return c == U'*' || c == U'+' || c == U',' || c == U'-' || c == U'=' || c == U'^';
}

bool is_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

}  // namespace

SqlTokenizer::SqlTokenizer(std::string_view text, std::unique_ptr<SqlDialect> dialect,
                           std::vector<std::uint64_t>& boundaries)
    : text_(text), boundaries_(boundaries), dialect_(std::move(dialect)) {
    if (has_current()) current_.ch = platform::utf8::decode_at(text_, 0, current_.len);
}

void SqlTokenizer::advance() {
    current_.byte_offset += current_.len;
    ++current_.char_index;
    if (has_current()) {
        current_.ch = platform::utf8::decode_at(text_, current_.byte_offset, current_.len);
    } else {
        current_.ch = 0;
        current_.len = 0;
    }
}

bool SqlTokenizer::peek(char32_t first, char32_t second) const {
    if (!has_current() || current_.ch != first) return false;
    const std::size_t next = current_.byte_offset + current_.len;
    if (next >= text_.size()) return false;
    std::size_t len = 0;
    return platform::utf8::decode_at(text_, next, len) == second;
}

void SqlTokenizer::skip_to_sequence_end() {
    if (no_sequence_end_ahead_) return;
    // Look past the opening character without moving; only an end character found moves the
    // tokenizer (onto it), passing the characters in between unexamined.
    std::size_t pos = current_.byte_offset + current_.len;
    std::uint64_t index = current_.char_index + 1;
    while (pos < text_.size()) {
        std::size_t len = 0;
        const char32_t c = platform::utf8::decode_at(text_, pos, len);
        if (dialect_->is_string_escape_sequence_end(c)) {
            current_ = Current{pos, index, c, len};
            return;
        }
        pos += len;
        ++index;
    }
    no_sequence_end_ahead_ = true;
}

void SqlTokenizer::tokenize() {
    using State = SqlTokenState;
    State state = State::Between;
    State previous_state = State::Between;
    for (; has_current(); advance()) {
        const char32_t c = current_.ch;
        switch (state) {
            case State::Between: {
                const State before = previous_state;
                previous_state = State::Between;
                if (is_operator(c)) {
                    record();
                } else if (c == U'"') {
                    record();
                    state = State::DoubleQuoted;
                } else if (c == U'\'') {
                    record();
                    state = State::SingleQuoted;
                } else if (dialect_->is_string_escape_sequence_start(c)) {
                    record();
                    skip_to_sequence_end();
                    state = State::Word;
                } else if (is_digit(c)) {
                    record();
                    state = State::Number;
                } else if (platform::unicode::is_white_space(c)) {
                    // Only the character right after a closing quote ends a token here; after a
                    // word or number the whitespace was already recorded in that state.
                    if (before == State::DoubleQuoted || before == State::SingleQuoted) record();
                } else {
                    record();
                    state = State::Word;
                }
                break;
            }
            case State::Word:
                previous_state = State::Word;
                if (platform::unicode::is_white_space(c) || is_operator(c)) {
                    record();
                    state = State::Between;
                } else if (c == U'"') {
                    record();
                    state = State::DoubleQuoted;
                } else if (c == U'\'') {
                    record();
                    state = State::SingleQuoted;
                }
                break;
            case State::Number:
                previous_state = State::Number;
                if (!is_digit(c) && c != U'.') {
                    // The character ends the number and is not looked at again: a quote or a
                    // letter right after digits neither opens a string nor starts a word.
                    record();
                    state = State::Between;
                }
                break;
            case State::DoubleQuoted:
            case State::SingleQuoted: {
                previous_state = state;
                const char32_t quote = state == State::DoubleQuoted ? U'"' : U'\'';
                const bool doubled_escapes =
                    state == State::DoubleQuoted
                        ? dialect_->does_double_quote_escape_inside_double_quotes()
                        : dialect_->does_single_quote_escape_inside_single_quotes();
                if (dialect_->is_escape_character(c)) {
                    state = State::Escaped;
                } else if (c == quote) {
                    state = doubled_escapes && peek(c, quote) ? State::Escaped : State::Between;
                }
                break;
            }
            case State::Escaped:
                state = previous_state;
                break;
        }
    }
}

}  // namespace vorelin::evaluation::rules::sql_injection::tokenizer
