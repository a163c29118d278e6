#include "core/evaluation/rules/sql_injection/tokenizer.hpp"

#include <array>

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

constexpr bool is_operator(char32_t c) {
    return c == U'*' || c == U'+' || c == U',' || c == U'-' || c == U'=' || c == U'^';
}

constexpr bool is_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

// ASCII bytes that leave a word going: not whitespace, an operator or a quote.
constexpr auto kPlainWordByte = [] {
    std::array<bool, 128> plain{};
    for (unsigned b = 0; b < 128; ++b) {
        plain[b] =
            !platform::unicode::is_white_space(b) && !is_operator(b) && b != '"' && b != '\'';
    }
    return plain;
}();

}  // namespace

SqlTokenizer::SqlTokenizer(std::string_view text, std::unique_ptr<SqlDialect> dialect,
                           std::vector<std::uint64_t>& boundaries)
    : text_(text), boundaries_(boundaries), dialect_(std::move(dialect)) {
    single_quotes_doubled_ = dialect_->does_single_quote_escape_inside_single_quotes();
    double_quotes_doubled_ = dialect_->does_double_quote_escape_inside_double_quotes();
    if (has_current()) current_.ch = platform::utf8::decode_at(text_, 0, current_.len);
}

void SqlTokenizer::advance(std::string_view text, Current& cur) {
    cur.byte_offset += cur.len;
    ++cur.char_index;
    if (cur.byte_offset < text.size()) {
        const auto b = static_cast<unsigned char>(text[cur.byte_offset]);
        if (b < 0x80) {
            cur.ch = b;
            cur.len = 1;
        } else {
            cur.ch = platform::utf8::decode_at(text, cur.byte_offset, cur.len);
        }
    } else {
        cur.ch = 0;
        cur.len = 0;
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
        if (is_sequence_end(c)) {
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
    // The position lives in locals while the loop runs: stores into the boundary list would
    // otherwise make the compiler reload the members for every character. Helpers that work on
    // current_ get it written back first and read again after.
    const std::string_view text = text_;
    Current cur = current_;
    const auto record_here = [&] { boundaries_.push_back(cur.char_index); };
    // Moves over the ASCII characters after the current one for which `stays` holds: characters
    // that would change nothing in the state they are met in. The current one stays the last of
    // them, so the loop's step goes on from the first character that needs the full test.
    const auto pass_run = [&](auto stays) {
        std::size_t pos = cur.byte_offset + cur.len;
        const std::size_t first = pos;
        while (pos < text.size()) {
            const auto b = static_cast<unsigned char>(text[pos]);
            if (b >= 0x80 || !stays(b)) break;
            ++pos;
        }
        if (pos == first) return;
        cur.char_index += pos - first;
        cur.byte_offset = pos - 1;
        cur.ch = static_cast<unsigned char>(text[pos - 1]);
        cur.len = 1;
    };
    for (; cur.byte_offset < text.size(); advance(text, cur)) {
        const char32_t c = cur.ch;
        switch (state) {
            case State::Between: {
                const State before = previous_state;
                previous_state = State::Between;
                if (is_operator(c)) {
                    record_here();
                } else if (c == U'"') {
                    record_here();
                    state = State::DoubleQuoted;
                } else if (c == U'\'') {
                    record_here();
                    state = State::SingleQuoted;
                } else if (is_sequence_start(c)) {
                    record_here();
                    current_ = cur;
                    skip_to_sequence_end();
                    cur = current_;
                    state = State::Word;
                } else if (is_digit(c)) {
                    record_here();
                    state = State::Number;
                } else if (platform::unicode::is_white_space(c)) {
                    // Only the character right after a closing quote ends a token here; after a
                    // word or number the whitespace was already recorded in that state.
                    if (before == State::DoubleQuoted || before == State::SingleQuoted)
                        record_here();
                } else {
                    record_here();
                    state = State::Word;
                }
                break;
            }
            case State::Word:
                previous_state = State::Word;
                if (platform::unicode::is_white_space(c) || is_operator(c)) {
                    record_here();
                    state = State::Between;
                } else if (c == U'"') {
                    record_here();
                    state = State::DoubleQuoted;
                } else if (c == U'\'') {
                    record_here();
                    state = State::SingleQuoted;
                }
                break;
            case State::Number:
                previous_state = State::Number;
                if (!is_digit(c) && c != U'.') {
                    // The character ends the number and is not looked at again: a quote or a
                    // letter right after digits neither opens a string nor starts a word.
                    record_here();
                    state = State::Between;
                }
                break;
            case State::DoubleQuoted:
            case State::SingleQuoted: {
                previous_state = state;
                const char32_t quote = state == State::DoubleQuoted ? U'"' : U'\'';
                const bool doubled_escapes =
                    state == State::DoubleQuoted ? double_quotes_doubled_ : single_quotes_doubled_;
                if (is_escape_character(c)) {
                    state = State::Escaped;
                } else if (c == quote) {
                    current_ = cur;
                    state = doubled_escapes && peek(c, quote) ? State::Escaped : State::Between;
                }
                break;
            }
            case State::Escaped:
                state = previous_state;
                break;
        }
        // Runs that change nothing: more of a word or a number once inside it, more whitespace
        // between tokens, more of a quoted string once inside it.
        if (state == previous_state) {
            switch (state) {
                case State::Word:
                    pass_run([](unsigned char b) { return kPlainWordByte[b]; });
                    break;
                case State::Number:
                    pass_run([](unsigned char b) { return (b >= '0' && b <= '9') || b == '.'; });
                    break;
                case State::Between:
                    if (platform::unicode::is_white_space(c)) {
                        pass_run(
                            [](unsigned char b) { return platform::unicode::is_white_space(b); });
                    }
                    break;
                case State::DoubleQuoted:
                case State::SingleQuoted: {
                    const char32_t quote = state == State::DoubleQuoted ? U'"' : U'\'';
                    pass_run(
                        [&](unsigned char b) { return b != quote && !is_escape_character(b); });
                    break;
                }
                case State::Escaped:
                    break;
            }
        }
    }
    current_ = cur;
}

}  // namespace vorelin::evaluation::rules::sql_injection::tokenizer
