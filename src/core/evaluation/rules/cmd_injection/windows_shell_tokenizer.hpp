// Token boundaries of a command line as the Windows command interpreter reads it: the caret
// escape, delimiters, double-quoted strings with doubled quotes, and the chaining and redirection
// operators.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/evaluation/rules/cmd_injection/shell_cursor.hpp"

namespace vorelin::evaluation::rules::cmd_injection {

enum class WinShellTokenState : std::uint8_t { Between, Word, DoubleQuoted };

class WinShellTokenizer {
public:
    // Longest first; within a length, the order is significant. ";" is a delimiter here.
    static constexpr std::string_view OPERATORS[] = {"0>>", "1>>", "2>>", "&&", ">>", "<<", "||",
                                                     "0>",  "1>",  "2>",  "&",  "|",  "<",  ">"};

    // Appends to `boundaries`; `command` must be valid UTF-8 and outlive the tokenizer.
    WinShellTokenizer(std::string_view command, Boundaries& boundaries)
        : cursor_(command, boundaries) {}

    void tokenize();

private:
    bool check_chain() {
        static constexpr OperatorList kOperators(OPERATORS);
        return cursor_.check_chain(kOperators);
    }
    bool is_delimiter() const {
        return cursor_.is_white_space() || cursor_.is(',') || cursor_.is(';') || cursor_.is('=');
    }

    ShellCursor cursor_;
};

// The boundaries of `command` (valid UTF-8) under Windows command-interpreter rules.
Boundaries windows_shell_boundaries(std::string_view command);

}  // namespace vorelin::evaluation::rules::cmd_injection
