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
    }
}

Boundaries bash_boundaries(std::string_view command) {
    Boundaries boundaries;
    BashTokenizer(command, boundaries).tokenize();
    return boundaries;
}

}  // namespace vorelin::evaluation::rules::cmd_injection
