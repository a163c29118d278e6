/*
 * Collects, in one left-to-right pass, the character indexes where operators, comments and
 * dollar-quoted strings start or end. The entry function builds a reader for the dialect, whose
 * loop runs until the byte cursor reaches the end; each step either passes a whole construct or
 * moves on by one byte. Positions are found in bytes and turned into character counts by a running
 * counter that never goes back, so marks have to be made in text order.
 */
#include "core/evaluation/rules/sql_injection/second_reading.hpp"

#include <algorithm>

#include "platform/ascii.hpp"

namespace vorelin::evaluation::rules::sql_injection::second_reading {
namespace {

// Bytes from 0x80 up count as word bytes, so a letter of another script right before `$` or `xor`
// blocks a match just as an ASCII letter does.
bool is_word_byte(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' ||
           b == '$' || b >= 0x80;
}

// `$` is left out because it ends the tag, and a digit cannot come first, so `$1` opens nothing.
bool is_tag_byte(unsigned char b, bool first) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b >= 0x80 ||
           (!first && b >= '0' && b <= '9');
}

// Walks the query byte by byte, counting characters.
class Reader {
public:
    Reader(std::string_view q, tokenizer::DbType db)
        : q_(q),
          mysql_(db == tokenizer::DbType::MySQL),
          dollar_quotes_(db == tokenizer::DbType::Postgres || db == tokenizer::DbType::Unknown) {}

    std::vector<std::uint64_t> read() {
        while (i_ < q_.size()) step();
        return std::move(out_);
    }

private:
    // Gives 0 past the end, so callers can look ahead without a bounds check of their own.
    unsigned char at(std::size_t k) const {
        return k < q_.size() ? static_cast<unsigned char>(q_[k]) : 0;
    }

    // The character index of byte `k` (at or after the bytes counted so far).
    std::uint64_t chars_at(std::size_t k) {
        // Bytes of the form 10xxxxxx continue a character and are not counted: in `é||1` the
        // operator starts at byte 2 but at character 1. Counting resumes where the last call
        // stopped, which keeps the whole pass linear.
        for (; counted_ < k && counted_ < q_.size(); ++counted_) {
            if ((at(counted_) & 0xC0) != 0x80) ++chars_;
        }
        return chars_;
    }

    void mark(std::size_t k) {
        const std::uint64_t c = chars_at(k);
        // Touching constructs share a point: `||||` in MySQL marks 0, 2, 2, 4 and keeps 0, 2, 4,
        // so the list stays strictly increasing.
        if (out_.empty() || out_.back() < c) out_.push_back(c);
    }

    // Past a quoted string or identifier opened at i_ by `quote`; a doubled quote stays inside,
    // and in MySQL a backslash escapes the next byte of a string.
    void skip_quoted(unsigned char quote) {
        std::size_t k = i_ + 1;
        while (k < q_.size()) {
            const unsigned char b = at(k);
            if (b == '\\' && mysql_ && quote != '`') {
                k += 2;
            } else if (b == quote) {
                if (at(k + 1) == quote) {
                    k += 2;
                } else {
                    ++k;
                    break;
                }
            } else {
                ++k;
            }
        }
        // A backslash as the last byte carries k one past the end, so it is cut back to the size.
        i_ = std::min(k, q_.size());
    }

    void skip_line() {
        const std::size_t nl = q_.find('\n', i_);
        i_ = nl == std::string_view::npos ? q_.size() : nl;
    }

    // `$tag$` at i_ (not inside a word): the length of the opening, or 0.
    std::size_t dollar_tag_at(std::size_t k) const {
        if (at(k) != '$') return 0;
        std::size_t e = k + 1;
        while (e < q_.size() && is_tag_byte(at(e), e == k + 1)) ++e;
        return at(e) == '$' ? e + 1 - k : 0;
    }

    void step() {
        const unsigned char b = at(i_);
        const bool after_word = i_ > 0 && is_word_byte(at(i_ - 1));
        if (b == '\'' || b == '"' || (mysql_ && b == '`')) {
            skip_quoted(b);
            return;
        }
        if (b == '-' && at(i_ + 1) == '-' &&
            (i_ + 2 == q_.size() || at(i_ + 2) == ' ' || at(i_ + 2) == '\t' || at(i_ + 2) == '\n' ||
             at(i_ + 2) == '\r' || at(i_ + 2) == '\f' || at(i_ + 2) == '\v')) {
            mark(i_);
            skip_line();
            return;
        }
        if (mysql_ && b == '#') {
            mark(i_);
            skip_line();
            return;
        }
        if (dollar_quotes_ && !after_word) {
            if (const std::size_t open = dollar_tag_at(i_)) {
                const std::string_view tag = q_.substr(i_, open);
                // The search starts behind the opening, which would otherwise match itself:
                // `$$ab$$` finds its close at 4 and marks 0 and 6.
                const std::size_t close = q_.find(tag, i_ + open);
                mark(i_);
                if (close == std::string_view::npos) {
                    i_ = q_.size();
                    return;
                }
                mark(close + open);
                i_ = close + open;
                return;
            }
        }
        if (mysql_) {
            const auto op = [&](std::string_view s) { return q_.substr(i_, s.size()) == s; };
            std::size_t len = 0;
            if (op("<=>")) {
                len = 3;
            } else if (op("||") || op("&&")) {
                len = 2;
            } else if (b == '!' && at(i_ + 1) != '=') {
                // `!=` is excluded, so both of its bytes are passed without a mark.
                len = 1;
            } else if (!after_word && (b == 'x' || b == 'X') &&
                       platform::ascii::equals_ignoring_case(q_.substr(i_, 3), "xor") &&
                       !is_word_byte(at(i_ + 3))) {
                len = 3;
            }
            if (len != 0) {
                mark(i_);
                mark(i_ + len);
                i_ += len;
                return;
            }
        }
        ++i_;
    }

    std::string_view q_;
    bool mysql_;
    bool dollar_quotes_;
    std::size_t i_ = 0;
    std::size_t counted_ = 0;
    std::uint64_t chars_ = 0;
    std::vector<std::uint64_t> out_;
};

}  // namespace

std::vector<std::uint64_t> boundaries(std::string_view query, tokenizer::DbType db_type) {
    return Reader(query, db_type).read();
}

}  // namespace vorelin::evaluation::rules::sql_injection::second_reading
