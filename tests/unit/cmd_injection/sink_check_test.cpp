#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/evaluation/rules/cmd_injection/bash_tokenizer.hpp"
#include "core/evaluation/rules/cmd_injection/cmd_injection.hpp"
#include "core/evaluation/rules/cmd_injection/semantic_chained_command.hpp"
#include "core/evaluation/rules/cmd_injection/semantic_dangerous_path.hpp"
#include "core/evaluation/rules/cmd_injection/windows_shell_tokenizer.hpp"
#include "platform/utf8.hpp"

namespace vorelin::evaluation::rules::cmd_injection {
namespace {

TEST(CommandSinkCheck, BreakoutsUnderEitherSyntax) {
    struct Case {
        std::string command;
        std::uint32_t input_index;
        std::uint32_t input_len;
        std::optional<CommandBreakout> expected;
    };
    const Case cases[] = {
        // The ";" the input brought along starts a token under bash.
        {"ping -c 1 127.0.0.1; id", 10, 13, CommandBreakout{10, 23, 19, 10}},
        {"ping -c 1 example", 10, 7, std::nullopt},
        // Inside double quotes "&" is text for both shells.
        {"type \"a&b\"", 6, 3, std::nullopt},
        // Bash comes first and has no caret escape.
        {"echo a^&b", 5, 4, CommandBreakout{5, 9, 7, 5}},
        // Only the Windows rules split "a,b".
        {"echo a,b", 5, 3, CommandBreakout{5, 8, 6, 5}},
        // A closing quote supplied by the input; positions count characters, not bytes.
        {"echo '\xC3\xA9'; id", 6, 6, CommandBreakout{6, 12, 7, 5}},
        // The first boundary inside is reported, with the one before it.
        {"x a;b;c", 2, 5, CommandBreakout{2, 7, 3, 2}},
        // Boundaries at the start or the end of the span do not count.
        {"echo a; b", 5, 1, std::nullopt},
        {"echo a; b", 6, 2, std::nullopt},
        {"ping -c 1 127.0.0.1; id", 10, 0, std::nullopt},
        {"ls; id", 100, 5, std::nullopt},
        {"ls; id", UINT32_MAX, UINT32_MAX, std::nullopt},
        {"", 0, 5, std::nullopt},
        // A span that starts before the first boundary: the previous boundary is 0.
        {"a;b", 0, 3, CommandBreakout{0, 3, 1, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_command(c.input_index, c.input_len, c.command), c.expected)
            << c.command << " @" << c.input_index << "+" << c.input_len;
    }
}

TEST(CommandSinkCheck, TextualFormOfTheResult) {
    EXPECT_EQ(describe(std::nullopt), "None");
    EXPECT_EQ(describe(CommandBreakout{10, 23, 19, 10}),
              "Some(CmdiSinkResult { start_index: 10, end_index: 23, boundary_overrun_index: 19, "
              "input_boundary_index: 10 })");
}

// Every command of up to three characters drawn from the characters the shells treat specially:
// boundaries are strictly increasing character indices inside the text, and every reported
// break-out lies strictly inside its span.
TEST(CommandSinkCheck, InvariantsOnAllShortCommands) {
    const std::vector<std::string> alphabet = {"\\", "`", "$", "(", ")", "\"", "'", ";",       "&",
                                               "|",  "<", ">", "^", " ", "a",  "#", "\n",      "{",
                                               "}",  ":", "/", ".", ",", "0",  "2", "\xC3\xA9"};
    std::vector<std::string> commands = {""};
    for (int length = 1; length <= 3; ++length) {
        std::vector<std::string> longer;
        for (const auto& prefix : commands) {
            if (vorelin::platform::utf8::char_count(prefix) !=
                static_cast<std::size_t>(length - 1)) {
                continue;
            }
            for (const auto& c : alphabet) longer.push_back(prefix + c);
        }
        commands.insert(commands.end(), longer.begin(), longer.end());
    }
    auto strictly_inside = [](const Boundaries& boundaries, std::uint64_t chars) {
        for (std::size_t i = 0; i < boundaries.size(); ++i) {
            if (boundaries[i] >= chars) return false;
            if (i > 0 && boundaries[i] <= boundaries[i - 1]) return false;
        }
        return true;
    };
    for (const auto& command : commands) {
        const std::uint64_t chars = vorelin::platform::utf8::char_count(command);
        ASSERT_TRUE(strictly_inside(bash_boundaries(command), chars)) << command;
        if (!command.empty()) {
            ASSERT_TRUE(strictly_inside(windows_shell_boundaries(command), chars)) << command;
        }
        const auto chained = semantic_chained_command::index_of_chaining(command);
        ASSERT_TRUE(!chained || *chained < chars) << command;
        semantic_dangerous_path::contains_dangerous_path(command);
        for (std::uint32_t start = 0; start <= chars; ++start) {
            for (std::uint32_t len = 0; start + len <= chars + 1; ++len) {
                const auto found = check_command(start, len, command);
                if (!found) continue;
                ASSERT_LT(found->start_index, found->boundary_overrun_index) << command;
                ASSERT_LT(found->boundary_overrun_index, found->end_index) << command;
                ASSERT_LE(found->input_boundary_index, found->start_index) << command;
            }
        }
    }
}

}  // namespace
}  // namespace vorelin::evaluation::rules::cmd_injection
