#include "core/evaluation/rules/cmd_injection/bash_tokenizer.hpp"

namespace vorelin::evaluation::rules::cmd_injection {

using State = BashTokenState;

// Backquote substitutions nest one level deep through an escaped backquote inside the outer one;
// the stack remembers the state to resume when a substitution closes.
std::optional<State> BashTokenizer::check_backtick_at(State state) {
    const std::size_t depth = backtick_stack_.size();
    if (cursor_.peek("\\`")) {
        if (depth == 1) {
            backtick_stack_.push_back(state);
            cursor_.record();
            cursor_.next();
            return State::Between;
        }
        if (depth == 2) {
            cursor_.record();
            cursor_.next();
            const State resumed = backtick_stack_.back();
            backtick_stack_.pop_back();
            return resumed;
        }
        cursor_.next();  // an escaped backquote outside a substitution is just an escape
        return state;
    }
    if (cursor_.is('`')) {
        if (depth == 0) {
            backtick_stack_.push_back(state);
            cursor_.record();
            return State::Between;
        }
        if (depth == 1) {
            cursor_.record();
            const State resumed = backtick_stack_.back();
            backtick_stack_.pop_back();
            return resumed;
        }
    }
    return std::nullopt;
}

// "$(", "<(" and ">(" open a substitution; the next ")" closes the innermost one.
std::optional<State> BashTokenizer::check_parenthensized_at(State state) {
    if (cursor_.peek("$(") || cursor_.peek("<(") || cursor_.peek(">(")) {
        paren_stack_.push_back(state);
        cursor_.record();
        cursor_.next();
        return State::Between;
    }
    if (!paren_stack_.empty() && cursor_.is(')')) {
        cursor_.record();
        const State resumed = paren_stack_.back();
        paren_stack_.pop_back();
        return resumed;
    }
    return std::nullopt;
}

namespace {

using platform::unicode::is_white_space;

// Characters that change nothing in a state (escapes, substitutions, operators, quotes and the
// whitespace that ends a word all need the full test; inside strings, where no operator is
// looked for, operator characters are still treated as operators, which only costs time).
constexpr auto kPlainBetween =
    plain_characters(BashTokenizer::OPERATORS, [](char32_t c) { return is_white_space(c); });
constexpr auto kPlainWord = plain_characters(BashTokenizer::OPERATORS, [](char32_t c) {
    return !is_white_space(c) && c != '\\' && c != '`' && c != '$' && c != '<' && c != '>' &&
           c != ')';
});
constexpr auto kPlainSingleQuoted = [] {
    PlainTable plain{};
    for (unsigned c = 0; c < 128; ++c) plain[c] = c != '\'' ? 1 : 0;
    return plain;
}();
constexpr auto kPlainDoubleQuoted = plain_characters(BashTokenizer::OPERATORS, [](char32_t c) {
    return c != '\\' && c != '`' && c != '$' && c != '<' && c != '>' && c != ')' && c != '"';
});

}  // namespace

void BashTokenizer::tokenize() {
    State state = State::Between;
    for (; !cursor_.at_end(); cursor_.next()) {
        switch (state) {
            case State::Between:
                if (check_chain()) {
                    state = State::Between;
                } else if (auto s = check_backtick(State::Between)) {
                    state = *s;
                } else if (auto s = check_parenthensized(State::Between)) {
                    state = *s;
                } else if (cursor_.is_white_space()) {
                    // still between tokens
                } else if (cursor_.is('"')) {
                    cursor_.record();
                    state = State::DoubleQuoted;
                } else if (cursor_.is('\'')) {
                    cursor_.record();
                    state = State::SingleQuoted;
                } else {
                    cursor_.record();
                    state = State::Word;
                }
                break;
            case State::Word:
                if (auto s = check_backtick(State::Word)) {
                    state = *s;
                } else if (cursor_.is('\\')) {
                    cursor_.next();
                } else if (check_chain()) {
                    state = State::Between;
                } else if (auto s = check_parenthensized(State::Word)) {
                    state = *s;
                } else if (cursor_.is_white_space()) {
                    cursor_.record();
                    state = State::Between;
                }
                break;
            case State::SingleQuoted:
                if (cursor_.is('\'')) {
                    cursor_.record();
                    state = State::Between;
                }
                break;
            case State::DoubleQuoted:
                if (cursor_.is('\\')) {
                    cursor_.next();  // so an escaped backquote here is only an escape
                } else if (auto s = check_backtick(State::DoubleQuoted)) {
                    state = *s;
                } else if (auto s = check_parenthensized(State::DoubleQuoted)) {
                    state = *s;
                } else if (cursor_.is('"')) {
                    cursor_.record();
                    state = State::Between;
                }
                break;
        }
        switch (state) {
            case State::Between:
                cursor_.pass_plain(kPlainBetween);
                break;
            case State::Word:
                cursor_.pass_plain(kPlainWord);
                break;
            case State::SingleQuoted:
                cursor_.pass_plain(kPlainSingleQuoted);
                break;
            case State::DoubleQuoted:
                cursor_.pass_plain(kPlainDoubleQuoted);
                break;
        }
    }
}

Boundaries bash_boundaries(std::string_view command) {
    Boundaries boundaries;
    boundaries.reserve(command.size() / 4 + 8);  // one allocation for most command lines
    BashTokenizer(command, boundaries).tokenize();
    return boundaries;
}

}  // namespace vorelin::evaluation::rules::cmd_injection
