#include "core/evaluation/rules/reflected_xss/js_string_parser.hpp"

#include "core/evaluation/rules/reflected_xss/match_functions.hpp"
#include "platform/unicode.hpp"

namespace vorelin::evaluation::rules::reflected_xss::match_functions::js_string_parser {

namespace {

using platform::unicode::is_white_space;

constexpr std::size_t NONE = static_cast<std::size_t>(-1);
// Scans are compared at the first position they reach in each block of this many bytes: two
// scans that are in the same state at the same position stay together from then on, so they
// also reach the next block at the same position in the same state.
constexpr std::size_t CHECKPOINT_BLOCK = 64;

bool is_quote(char32_t c) {
    return c == '\'' || c == '"' || c == '`';
}
bool is_digit(char32_t c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// One scan: the scanner state plus what it has found so far.
struct Scan {
    std::string_view text;
    std::size_t pos;
    State state = State::Start;
    char32_t quote = 0;
    State ret = State::Start;  // where a comment returns to

    std::size_t last_end = NONE;
    std::size_t updates = 0;
    std::size_t last_digit_end = NONE;
    std::size_t digits = 0;

    void set_last_end(std::size_t at) {
        last_end = at;
        ++updates;
    }
    void read_digit(std::size_t next) {
        last_digit_end = next;
        ++digits;
        state = State::InNumber;
    }
    bool next_is(std::size_t next, char c) const { return next < text.size() && text[next] == c; }

    // "/" read in `from`: a comment when followed by "*" or "/" (the "*" or "/" is read in the
    // comment state as an ordinary character). Returns false for any other "/".
    bool open_comment(std::size_t next, State from) {
        if (next_is(next, '*')) {
            state = State::InBlockComment;
        } else if (next_is(next, '/')) {
            state = State::InLineComment;
        } else {
            return false;
        }
        ret = from;
        return true;
    }

    // Reads the character at pos and moves past it (and past whatever the character consumes).
    void step() {
        std::size_t len = 0;
        const char32_t c = read_char(text, pos, len);
        std::size_t next = pos + len;
        switch (state) {
            case State::Start:
            case State::AfterPlus:
                if (is_quote(c)) {
                    state = State::InString;
                    quote = c;
                } else if (c == '/') {
                    if (!open_comment(next, state)) state = State::InRegexLiteral;
                } else if (is_digit(c)) {
                    read_digit(next);
                } else if (!is_white_space(c)) {
                    state = State::Stop;
                }
                break;
            case State::InString:
                if (c == '\\') {
                    if (next < text.size()) {
                        std::size_t skipped = 0;
                        read_char(text, next, skipped);
                        next += skipped;
                    }
                } else if (c == quote) {
                    set_last_end(next);
                    state = State::AfterOperand;
                }
                break;
            case State::InRegexLiteral:
                if (c == '/') state = State::AfterRegexLiteral;
                break;
            case State::AfterRegexLiteral:
                if (c == '.') {
                    if (text.substr(next, 6) == "source") {
                        next += 6;
                        set_last_end(next);
                        state = State::AfterOperand;
                    } else {
                        state = State::Stop;
                    }
                } else if (c == '/') {
                    if (!open_comment(next, state)) state = State::Stop;
                } else if (!is_white_space(c)) {
                    state = State::Stop;
                }
                break;
            case State::InNumber:
                if (is_digit(c)) {
                    read_digit(next);
                } else if (c == '+') {
                    set_last_end(pos);
                    state = State::AfterPlus;
                } else if (is_white_space(c)) {
                    set_last_end(pos);
                    state = State::AfterOperand;
                } else if (c != '/' || !open_comment(next, state)) {
                    state = State::Stop;
                }
                break;
            case State::InBlockComment:
                if (c == '*' && next_is(next, '/')) {
                    next += 1;
                    set_last_end(next);
                    state = ret;
                }
                break;
            case State::InLineComment:
                if (c == '\n') {
                    set_last_end(next);
                    state = ret;
                }
                break;
            case State::AfterOperand:
                if (c == '+') {
                    state = State::AfterPlus;
                } else if (c == '/') {
                    if (!open_comment(next, state)) state = State::Stop;
                } else if (!is_white_space(c)) {
                    state = State::Stop;
                }
                break;
            case State::Stop:
                break;
        }
        pos = next;
    }

    // Position and the parts of the state that decide what happens next (a quote only matters
    // inside a string, a return state only inside a comment).
    std::uint64_t key() const {
        std::uint64_t k = static_cast<std::uint64_t>(pos) << 12;
        k |= static_cast<std::uint64_t>(state) << 8;
        if (state == State::InBlockComment || state == State::InLineComment) {
            k |= static_cast<std::uint64_t>(ret) << 4;
        }
        if (state == State::InString) k |= quote == '\'' ? 1 : quote == '"' ? 2 : 3;
        return k;
    }

    // The outcome of a scan that ran to its end.
    ScanMemo::Outcome finish() {
        const bool in_number = state == State::InNumber;
        if (in_number) last_end = last_digit_end;
        return {last_end, updates, last_digit_end, digits, in_number};
    }

    // The outcome of a scan that reached `at`, where the scan `earlier` already was in the same
    // state: from here on it does exactly what that scan did.
    ScanMemo::Outcome take_over(const ScanMemo::Checkpoint& at, const ScanMemo::Outcome& earlier) {
        const bool updated_since = earlier.updates > at.updates;
        const bool digits_since = earlier.digits > at.digits;
        if (digits_since) last_digit_end = earlier.last_digit_end;
        if (earlier.ended_in_number) {
            last_end = last_digit_end;
        } else if (updated_since) {
            last_end = earlier.last_end;
        }
        return {last_end, updates + (earlier.updates - at.updates), last_digit_end,
                digits + (earlier.digits - at.digits), earlier.ended_in_number};
    }

    ScanMemo::Outcome run(ScanMemo* memo) {
        if (memo == nullptr) {
            while (pos < text.size() && state != State::Stop) step();
            return finish();
        }
        const std::size_t start = pos;
        const bool record = memo->record_from_start_ || memo->chars_read_ > text.size();
        const bool consult = !memo->checkpoints_.empty();
        // This scan's slot among the outcomes, taken when it records its first checkpoint (most
        // scans are short and never reach one).
        std::optional<std::uint32_t> self;
        std::size_t block = pos / CHECKPOINT_BLOCK;
        std::optional<ScanMemo::Outcome> outcome;
        while (pos < text.size() && state != State::Stop) {
            if (pos / CHECKPOINT_BLOCK != block && (record || consult)) {
                block = pos / CHECKPOINT_BLOCK;
                const auto found = memo->checkpoints_.find(key());
                if (found != memo->checkpoints_.end()) {
                    outcome = take_over(found->second, memo->outcomes_[found->second.scan]);
                    ++memo->take_overs_;
                    break;
                }
                if (record) {
                    if (!self) {
                        self = static_cast<std::uint32_t>(memo->outcomes_.size());
                        memo->outcomes_.emplace_back();
                    }
                    memo->checkpoints_.emplace(key(), ScanMemo::Checkpoint{*self, updates, digits});
                }
            }
            step();
        }
        memo->chars_read_ += pos - start;
        if (!outcome) outcome = finish();
        if (self) memo->outcomes_[*self] = *outcome;
        return *outcome;
    }
};

std::size_t scan(std::string_view s) {
    const auto last_end = scan_from(s, 0, nullptr);
    return last_end ? *last_end : 0;
}

std::optional<std::size_t> scan_from(std::string_view text, std::size_t from, ScanMemo* memo) {
    Scan scan{text, from};
    const std::size_t last_end = scan.run(memo).last_end;
    if (last_end == NONE) return std::nullopt;
    return last_end;
}

}  // namespace vorelin::evaluation::rules::reflected_xss::match_functions::js_string_parser
