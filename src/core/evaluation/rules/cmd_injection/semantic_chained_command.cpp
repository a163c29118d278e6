/*
 * Walks a shell command line once and returns the character index where another command, a
 * substitution or a redirection first appears. `index_of_chaining` builds a fresh `Scan` for its
 * text, and `run` handles each character by the current state, leaving at the first hit. The byte
 * position and the character index advance together, so the result counts characters even after
 * non-ASCII text.
 */
#include "core/evaluation/rules/cmd_injection/semantic_chained_command.hpp"

#include <algorithm>

#include "core/agent_config/logging.hpp"
#include "platform/utf8.hpp"

namespace vorelin::evaluation::rules::cmd_injection::semantic_chained_command {
namespace {

using State = ChainScanState;

// Every character the scan reacts to is ASCII, so it walks bytes and counts characters as it goes;
// a non-ASCII character is stepped over whole.
class Scan {
public:
    explicit Scan(std::string_view text) : text_(text) {}

    std::optional<std::uint64_t> run() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            switch (state_) {
                case State::Normal:
                    // In `echo "a;b" ; ls` the first semicolon lies inside quotes and is passed
                    // over, so the result is 11, the index of the second.
                    if (c == '\n' || c == '&' || c == ';' || c == '<' || c == '>' || c == '`' ||
                        c == '|') {
                        return index_;
                    }
                    if (c == '$' && has(1)) {
                        if (at(1) != '(') break;
                        // A "$(" at the very end of the text counts as a substitution too, since
                        // no third character can make it arithmetic.
                        if (substitution_opens()) return index_;
                        enter_arithmetic(State::Normal);
                        // `enter_arithmetic` has already moved past "$((", so going on to `next`
                        // would skip a character unseen, perhaps a backtick.
                        continue;
                    }
                    if (c == '"') {
                        state_ = State::DoubleQuoted;
                    } else if (c == '#') {
                        state_ = State::Comment;
                    } else if (c == '\'') {
                        state_ = State::SingleQuoted;
                        return_state_ = State::Normal;
                    }
                    break;
                case State::SingleQuoted:
                    if (c == '\'') state_ = return_state_;
                    break;
                case State::DoubleQuoted:
                    // A shell still substitutes inside double quotes, so backticks and "$(" count
                    // here, while ";" or "|" is plain text.
                    if (c == '`') return index_;
                    if (c == '$' && at(1) == '(') {
                        if (substitution_opens()) return index_;
                        enter_arithmetic(State::DoubleQuoted);
                        continue;
                    }
                    if (c == '"' && pos_ > 0 && text_[pos_ - 1] != '\\') state_ = State::Normal;
                    break;
                case State::Comment:
                    // The line break that ends a comment also separates commands, so it is itself
                    // the hit.
                    if (c == '\n') return index_;
                    break;
                case State::Arithmetic:
                    if (c == '`') return index_;
                    if (c == '$' && at(1) == '(') {
                        if (substitution_opens()) return index_;
                        break;  // a nested "$((" is not counted
                    }
                    if (c == '\n') {
                        state_ = State::DoubleQuoted;
                    } else if (c == ')' && at(1) == ')') {
                        // For `$((1+2))|x` the "))" is at 6, so the scan resumes at 8 and reports
                        // the pipe there.
                        skip_ascii(2);
                        state_ = return_state_;
                        continue;
                    }
                    break;
            }
            next();
        }
        return std::nullopt;
    }

private:
    bool has(std::size_t ahead) const { return pos_ + ahead < text_.size(); }
    // The byte `ahead` bytes on; 0 past the end (only compared with ASCII characters other than 0).
    char at(std::size_t ahead) const { return has(ahead) ? text_[pos_ + ahead] : '\0'; }

    // At "$(": a command substitution unless a second "(" makes it "$((".
    bool substitution_opens() const { return !has(2) || at(2) != '('; }

    void enter_arithmetic(State resume) {
        skip_ascii(3);
        return_state_ = resume;
        state_ = State::Arithmetic;
    }

    // Only for characters already known to be ASCII, where bytes and characters advance by the
    // same count.
    void skip_ascii(std::size_t count) {
        pos_ += count;
        index_ += count;
    }

    void next() {
        const auto lead = static_cast<unsigned char>(text_[pos_]);
        const std::size_t len = platform::utf8::length_from_lead(lead);
        // The clamp keeps `pos_` within the text when its last character is cut short. In "é;"
        // this step moves two bytes but one index, so the semicolon is reported at 1.
        pos_ = std::min(pos_ + len, text_.size());
        ++index_;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::uint64_t index_ = 0;
    State state_ = State::Normal;
    State return_state_ = State::Normal;
};

}  // namespace

std::optional<std::uint64_t> index_of_chaining(std::string_view command) {
    const auto found = Scan(command).run();
    const auto shown = agent_config::logging::cut_input(command);
    if (found) {
        LOG_DEBUG(TARGET, "index_of_chaining - index: {}. command: {}", *found, shown);
    } else {
        LOG_TRACE(TARGET, "index_of_chaining - result: None. command: {}", shown);
    }
    return found;
}

}  // namespace vorelin::evaluation::rules::cmd_injection::semantic_chained_command
