#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/evaluation/rules/cmd_injection/bash_tokenizer.hpp"
#include "core/evaluation/rules/cmd_injection/windows_shell_tokenizer.hpp"

namespace vorelin::evaluation::rules::cmd_injection {
namespace {

struct Case {
    std::string command;
    Boundaries bash;
    Boundaries windows;
};

TEST(ShellTokenizers, BoundariesOfBothSyntaxes) {
    const Case cases[] = {
        {"ls -la /tmp", {0, 2, 3, 6, 7}, {0, 2, 3, 6, 7}},
        // ";" inside single quotes is text for bash; for Windows the quote is an ordinary
        // character and ";" a delimiter.
        {"echo 'a;b'; id", {0, 4, 5, 9, 10, 12}, {0, 4, 5, 7, 8, 10, 12}},
        {"echo $(id) `whoami`", {0, 4, 5, 7, 9, 11, 12, 18}, {0, 4, 5, 10, 11}},
        {"a^&b", {0, 2, 3}, {0}},
        {"cat x 2>>y", {0, 3, 4, 5, 6, 9}, {0, 3, 4, 5, 6, 9}},
        {"", {}, {0}},
        // Operators are tried longest first and differ between the syntaxes.
        {"a|&b", {0, 1, 3}, {0, 1, 2, 3}},
        {"a>&2", {0, 1, 3}, {0, 1, 2, 3}},
        {"a&>>b", {0, 1, 4}, {0, 1, 2, 4}},
        {"1>x", {0, 2}, {0, 2}},
        // A backslash escapes the next character in a bash word; Windows ignores it.
        {"a\\;b c", {0, 4, 5}, {0, 2, 3, 4, 5}},
        {"a,b=c", {0}, {0, 1, 2, 3, 4}},
        // A doubled quote stays inside a Windows string; bash sees two strings.
        {"echo \"a\"\"b\" c", {0, 4, 5, 7, 8, 10, 12}, {0, 4, 5, 10, 12}},
        {"\"a^\"b", {0, 3, 4}, {0, 3, 4}},  // the caret is plain text in a Windows string
        {"^", {0}, {0}},
        // "<(" in the middle of a command line is a redirection first.
        {"diff <(ls) b", {0, 4, 5, 6, 10, 11}, {0, 4, 5, 6, 10, 11}},
        // Positions are characters, whitespace is Unicode White_Space.
        {"\xC3\xA9; id", {0, 1, 3}, {0, 1, 3}},
        {"a\xE3\x80\x80"
         "b",
         {0, 1, 2},
         {0, 1, 2}},
        {"a\xC2\xA0"
         "b",
         {0, 1, 2},
         {0, 1, 2}},
        {"a\xE2\x80\x8B"
         "b",
         {0},
         {0}},  // U+200B is not white space
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bash_boundaries(c.command), c.bash) << c.command;
        EXPECT_EQ(windows_shell_boundaries(c.command), c.windows) << c.command;
    }
}

TEST(BashTokenizer, SubstitutionsQuotesAndEscapes) {
    const std::pair<std::string, Boundaries> cases[] = {
        // An escaped backquote inside a backquote substitution opens and closes a nested one.
        {"echo `a \\`b\\` c`", {0, 4, 5, 6, 7, 8, 10, 11, 14, 15}},
        // Two levels deep a bare backquote is an ordinary character.
        {"`\\``", {0, 1, 3}},
        // Outside a substitution an escaped backquote is only an escape.
        {"a \\`b", {0, 1, 4}},
        {"echo \"$(id)\"", {0, 4, 5, 6, 8, 10, 11}},
        {"echo \"\\`id\\`\"", {0, 4, 5, 12}},
        {"echo \"a\\\"b\" c", {0, 4, 5, 10, 12}},
        {"echo 'a\\'b", {0, 4, 5, 8, 9}},
        // A ")" without an open substitution belongs to the word.
        {"a) b", {0, 2, 3}},
        // Unterminated strings and substitutions: nothing is recorded for the end of the text.
        {"echo 'a;b", {0, 4, 5}},
        {"echo \"a;b", {0, 4, 5}},
        {"echo $(a", {0, 4, 5, 7}},
        {"echo `a", {0, 4, 5, 6}},
        // A trailing backslash skips past the end without harm.
        {"a\\", {0}},
    };
    for (const auto& [command, expected] : cases) {
        EXPECT_EQ(bash_boundaries(command), expected) << command;
    }
}

TEST(ShellTokenizers, DeepNestingAndLongTextsAreLinear) {
    std::string nested;
    for (int i = 0; i < 50000; ++i) nested += "$(";
    const Boundaries bash = bash_boundaries(nested);
    ASSERT_EQ(bash.size(), 50000u);
    EXPECT_EQ(bash.back(), 99998u);
    EXPECT_EQ(windows_shell_boundaries(nested), Boundaries{0});

    const std::string words(1 << 20, 'x');
    EXPECT_EQ(bash_boundaries(words), Boundaries{0});
    EXPECT_EQ(windows_shell_boundaries(words), Boundaries{0});
}

}  // namespace
}  // namespace vorelin::evaluation::rules::cmd_injection
