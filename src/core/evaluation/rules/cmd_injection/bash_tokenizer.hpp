// Token boundaries of a command line as a POSIX shell (bash) reads it: quoting, escaping,
// whitespace, command substitutions and the operators that chain commands or redirect output.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/evaluation/rules/cmd_injection/shell_cursor.hpp"

namespace vorelin::evaluation::rules::cmd_injection {

enum class BashTokenState : std::uint8_t { Between, Word, SingleQuoted, DoubleQuoted };

class BashTokenizer {
public:
    // Longest first; within a length, the order is significant.
    static constexpr std::string_view OPERATORS[] = {"0>>", "1>>", "2>>", "&>>", "&&", "||", "|&",
                                                     "0>",  "1>",  "2>",  "&>",  ">&", ">>", "<<",
                                                     ";",   "&",   "|",   "<",   ">"};

    // Appends to `boundaries`; `command` must be valid UTF-8 and outlive the tokenizer.
    BashTokenizer(std::string_view command, Boundaries& boundaries)
        : cursor_(command, boundaries) {}

    // One pass over the whole command; whatever is left open at the end stays open.
    void tokenize();

private:
    bool check_chain() {
        static constexpr OperatorList kOperators(OPERATORS);
        return cursor_.check_chain(kOperators);
    }
    std::optional<BashTokenState> check_backtick(BashTokenState state) {
        if (!cursor_.is('\\') && !cursor_.is('`')) return std::nullopt;
        return check_backtick_at(state);
    }
    std::optional<BashTokenState> check_parenthensized(BashTokenState state) {
        const char32_t c = cursor_.ch();
        if (c != '$' && c != '<' && c != '>' && c != ')') return std::nullopt;
        return check_parenthensized_at(state);
    }
    // The slow paths, once the current character may begin what they look for.
    std::optional<BashTokenState> check_backtick_at(BashTokenState state);
    std::optional<BashTokenState> check_parenthensized_at(BashTokenState state);

    std::vector<BashTokenState> paren_stack_;
    std::vector<BashTokenState> backtick_stack_;
    ShellCursor cursor_;
};

// The boundaries of `command` (valid UTF-8) under bash rules.
Boundaries bash_boundaries(std::string_view command);

}  // namespace vorelin::evaluation::rules::cmd_injection
