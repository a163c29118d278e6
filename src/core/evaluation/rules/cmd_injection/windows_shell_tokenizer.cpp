#include "core/evaluation/rules/cmd_injection/windows_shell_tokenizer.hpp"

namespace vorelin::evaluation::rules::cmd_injection {

using State = WinShellTokenState;

namespace {

using platform::unicode::is_white_space;

// Characters that change nothing in a state: delimiters between tokens; inside a word anything
// but the caret, an operator and a delimiter; inside a string anything but the quote.
constexpr auto kPlainBetween = plain_characters(WinShellTokenizer::OPERATORS, [](char32_t c) {
    return c != '^' && c != '"' && (is_white_space(c) || c == ',' || c == ';' || c == '=');
});
constexpr auto kPlainWord = plain_characters(WinShellTokenizer::OPERATORS, [](char32_t c) {
    return c != '^' && !(is_white_space(c) || c == ',' || c == ';' || c == '=');
});
constexpr auto kPlainDoubleQuoted =
    plain_characters(WinShellTokenizer::OPERATORS, [](char32_t c) { return c != '"'; });

}  // namespace

void WinShellTokenizer::tokenize() {
    // An empty command still reports a token at 0; it can never lie inside an input's span.
    if (cursor_.at_end()) {
        cursor_.record();
        return;
    }
    State state = State::Between;
    for (; !cursor_.at_end(); cursor_.next()) {
        switch (state) {
            case State::Between:
                if (cursor_.is('^')) {
                    cursor_.record();
                    cursor_.next();
                    state = State::Word;
                } else if (cursor_.is('"')) {
                    cursor_.record();
                    state = State::DoubleQuoted;
                } else if (check_chain() || is_delimiter()) {
                    state = State::Between;
                } else {
                    cursor_.record();
                    state = State::Word;
                }
                break;
            case State::Word:
                if (cursor_.is('^')) {
                    cursor_.next();
                } else if (check_chain()) {
                    state = State::Between;
                } else if (is_delimiter()) {
                    cursor_.record();
                    state = State::Between;
                }
                break;
            case State::DoubleQuoted:
                if (cursor_.peek("\"\"")) {
                    cursor_.next();  // a doubled quote is a quote inside the string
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
            case State::DoubleQuoted:
                cursor_.pass_plain(kPlainDoubleQuoted);
                break;
        }
    }
}

Boundaries windows_shell_boundaries(std::string_view command) {
    Boundaries boundaries;
    boundaries.reserve(command.size() / 4 + 8);  // one allocation for most command lines
    WinShellTokenizer(command, boundaries).tokenize();
    return boundaries;
}

}  // namespace vorelin::evaluation::rules::cmd_injection
