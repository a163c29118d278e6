#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/evaluation/rules/cmd_injection/semantic_chained_command.hpp"
#include "core/evaluation/rules/cmd_injection/semantic_dangerous_path.hpp"

namespace vorelin::evaluation::rules::cmd_injection {
namespace {

TEST(ChainedCommand, FirstChainingPoint) {
    using semantic_chained_command::index_of_chaining;
    const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
        {"", std::nullopt},
        {"ls -la", std::nullopt},
        {"ls; id", 2},
        {"echo 'a;b'", std::nullopt},
        {"echo \"a;b\"", std::nullopt},
        {"echo \"a\"; b", 8},
        {"echo $(id)", 5},
        {"echo $((1+2))", std::nullopt},
        {"echo `id`", 5},
        {"echo a # ; b", std::nullopt},
        {"echo a # ;\nb", 10},
        {"a#b;c", std::nullopt},  // "#" starts a comment wherever it stands
        {"a\nb", 1},
        {"a > b", 2},
        {"\xC3\xA9\xC3\xA9; id", 2},  // a character index, not a byte offset
        // "$" followed by something else, or by nothing.
        {"echo $HOME", std::nullopt},
        {"echo $", std::nullopt},
        {"echo $(", 5},
        {"echo $((", std::nullopt},
        // Inside double quotes only substitutions chain.
        {"echo \"$(id)\"", 6},
        {"echo \"`id`\"", 6},
        {"echo \"a\\\"; b\"", std::nullopt},  // an escaped quote does not end the string
        {"\"'\";x", 3},
        // Arithmetic expansions.
        {"echo $((1)) ; id", 12},
        {"echo $((1 + $(id)))", 12},
        {"echo $((`id`))", 8},
        {"$(($((1))))", std::nullopt},
        {"$((1)+2));x", 9},
        {"\"$((1))`id`\"", 7},
        {"\"$((1));\"", std::nullopt},  // back inside the string after the expansion
        {"$((1));", 6},
        // A line feed inside an arithmetic expansion continues as a double-quoted string.
        {"echo $((1\n; \" ; x", 14},
    };
    for (const auto& [command, expected] : cases) {
        EXPECT_EQ(index_of_chaining(command), expected) << command;
    }
}

TEST(DangerousPath, NormalisedCommandNamesASensitiveFile) {
    using semantic_dangerous_path::contains_dangerous_path;
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"cat /etc/passwd", true},
        {"cat /etc/shadow", true},
        {"cat /etc/hosts", true},
        {"cat /etc/hosts.allow", true},
        {"cat /etc/group", false},
        {"cat /ETC/PASSWD", false},
        {"cat /etc/.passwd", false},
        // Doubled slashes, "/./" segments, quotes and backslashes are undone.
        {"cat /etc//passwd", true},
        {"cat ////etc////passwd", true},
        {"cat /etc/./passwd", true},
        {"cat /etc/././passwd", true},
        {"cat /etc/.//passwd", true},
        {"cat /e'tc'/pa\\ss\\wd", true},
        {"cat \"/etc/\"passwd", true},
        {"cat /etc/../etc/passwd", true},
        // Variable references disappear; a name reference swallows the letters after it.
        {"cat /etc/pa${X}sswd", true},
        {"cat /etc/pa$Xsswd", false},
        {"cat /etc/pass$A${B}wd", true},
        {"cat /etc$/passwd", false},
        {"cat /etc/passwd$", true},
        // A ":" inside braces decides at once, whatever follows.
        {"cat ${HOME:0:1}etc", true},
        {"echo ${A:-x}", true},
        {"echo ${A-x}", false},
    };
    for (const auto& [command, expected] : cases) {
        EXPECT_EQ(contains_dangerous_path(command), expected) << command;
    }
}

}  // namespace
}  // namespace vorelin::evaluation::rules::cmd_injection
