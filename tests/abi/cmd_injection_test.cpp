// The command exports driven through the public header, as a host drives them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/last_error.hpp"
#include "tessaryn_c.h"

namespace {

// A marker that is compared but never dereferenced. It tells an export that wrote null, meaning
// nothing found, from one that left the output alone.
CmdiSinkResult* const kUntouched = reinterpret_cast<CmdiSinkResult*>(0x1);

TEST(CheckCmdInjectionQuery, ReportsTheFirstBoundaryInsideTheInput) {
    CmdiSinkResult* result = kUntouched;
    // The span covers bytes 10 to 22, so the end index 23 is exclusive. The ";" at 19 is the first
    // place where the command leaves the token that began at 10.
    ASSERT_EQ(check_cmd_injection_query(10, 13, "ping -c 1 127.0.0.1; id", &result), 0);
    ASSERT_NE(result, nullptr);
    ASSERT_NE(result, kUntouched);
    EXPECT_EQ(result->start_index, 10u);
    EXPECT_EQ(result->end_index, 23u);
    EXPECT_EQ(result->boundary_overrun_index, 19u);
    EXPECT_EQ(result->input_boundary_index, 10u);
    EXPECT_EQ(free_check_query_sink_result(result), 0);

    result = kUntouched;
    // The span starts at the "a" at 5 and the "&" stands at 7. It is reported although a caret
    // precedes it, so the caret does not count as an escape here.
    ASSERT_EQ(check_cmd_injection_query(5, 4, "echo a^&b", &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->boundary_overrun_index, 7u);
    EXPECT_EQ(result->input_boundary_index, 5u);
    free_check_query_sink_result(result);
}

TEST(CheckCmdInjectionQuery, InputThatStaysInItsTokenGivesNull) {
    // In turn: a span that is one whole word, a "&" inside double quotes, an empty span in a
    // command that is otherwise reported, an empty command, and an index and length whose sum does
    // not fit in 32 bits.
    const struct {
        uint32_t index, len;
        const char* command;
    } cases[] = {{10, 7, "ping -c 1 example"},
                 {6, 3, "type \"a&b\""},
                 {10, 0, "ping -c 1 127.0.0.1; id"},
                 {0, 0, ""},
                 {UINT32_MAX, UINT32_MAX, "ls; id"}};
    for (const auto& c : cases) {
        // Set again for each case, so the null expected below must have been written by this very
        // call.
        CmdiSinkResult* result = kUntouched;
        EXPECT_EQ(check_cmd_injection_query(c.index, c.len, c.command, &result), 0) << c.command;
        EXPECT_EQ(result, nullptr) << c.command;
    }
}

TEST(CheckCmdInjectionQuery, BadArgumentsFailAndLeaveTheOutputAlone) {
    // Drops any message left by an earlier test, so the comparisons below see only what these
    // calls set.
    take_error();
    CmdiSinkResult* result = kUntouched;
    EXPECT_EQ(check_cmd_injection_query(0, 1, nullptr, &result), -1);
    EXPECT_EQ(take_error(), "cmd_text was null");
    // 0xC3 at index 3 opens a two-byte character, but "(" cannot continue it, so the sequence is
    // invalid. In the next call the text ends inside a three-byte character, which is reported as
    // incomplete instead.
    EXPECT_EQ(check_cmd_injection_query(0, 1, "ls \xC3( x", &result), -1);
    EXPECT_EQ(take_error(),
              "Failed to convert cmd_text string: invalid utf-8 sequence of 1 bytes from index 3");
    EXPECT_EQ(check_cmd_injection_query(0, 1, "ls \xE2\x80", &result), -1);
    EXPECT_EQ(take_error(),
              "Failed to convert cmd_text string: incomplete utf-8 byte sequence from index 3");
    EXPECT_EQ(result, kUntouched);
    EXPECT_EQ(check_cmd_injection_query(0, 3, "a;b", nullptr), -1);
    EXPECT_EQ(take_error(), "assertion failed: !out_result.is_null()");
}

TEST(GetIndexOfChainedCommand, IndexOrMinusOne) {
    EXPECT_EQ(get_index_of_chained_command("ls; id"), 2);
    // The result counts characters, not bytes: the accented letter takes two bytes, so the "|" is
    // at byte 8 but at character 7.
    EXPECT_EQ(get_index_of_chained_command("echo \xC3\xA9 | wc"), 7);
    // Arithmetic expansion runs no second command, so its "$(" must not be taken for a command
    // substitution.
    EXPECT_EQ(get_index_of_chained_command("echo $((1+2))"), -1);
    EXPECT_EQ(get_index_of_chained_command(""), -1);

    take_error();
    // A failure returns the same -1 as a command with no chaining; only the error message tells
    // them apart.
    EXPECT_EQ(get_index_of_chained_command(nullptr), -1);
    EXPECT_EQ(take_error(), "cmd_text was null");
    EXPECT_EQ(get_index_of_chained_command("\xFF"), -1);
    EXPECT_EQ(take_error(),
              "Failed to convert cmd_text string: invalid utf-8 sequence of 1 bytes from index 0");
}

TEST(DoesCommandContainDangerousPath, TrueFalseOrFailure) {
    // Without the quotes, the backslash, the doubled slash and the "./" step, the argument reads
    // /etc/passwd.
    EXPECT_TRUE(does_command_contain_dangerous_path("cat /e'tc'//./pa\\sswd"));
    // The expansion takes the first character of HOME, normally a slash, so the argument reads
    // /etc.
    EXPECT_TRUE(does_command_contain_dangerous_path("cat ${HOME:0:1}etc"));
    EXPECT_FALSE(does_command_contain_dangerous_path("cat /etc/group"));
    EXPECT_FALSE(does_command_contain_dangerous_path(""));

    take_error();
    // A bool has no value left for a failure, so false here means either a harmless command or an
    // error, and the message has to be checked.
    EXPECT_FALSE(does_command_contain_dangerous_path(nullptr));
    EXPECT_EQ(take_error(), "cmd_text was null");
    // The path is eleven bytes long, so the bad byte is at index 11. The conversion fails before
    // the path in front of it can give true.
    EXPECT_FALSE(does_command_contain_dangerous_path("/etc/passwd\xC0"));
    EXPECT_EQ(take_error(),
              "Failed to convert cmd_text string: invalid utf-8 sequence of 1 bytes from index 11");
}

TEST(CommandExports, HugeInputsAndConcurrentCallers) {
    std::string big(1 << 20, 'a');
    big += "; id";
    CmdiSinkResult* result = kUntouched;
    ASSERT_EQ(check_cmd_injection_query(0, 1 << 20, big.c_str(), &result), 0);
    EXPECT_EQ(result, nullptr);  // the ";" comes right after the span
    // The index equals the 1,048,576 letters before the ";", so the whole text was scanned.
    EXPECT_EQ(get_index_of_chained_command(big.c_str()), 1 << 20);
    EXPECT_FALSE(does_command_contain_dangerous_path(big.c_str()));

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread uses its own result pointer and frees it. An ASSERT that fails in here
        // leaves only this lambda, not the test.
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                CmdiSinkResult* r = nullptr;
                ASSERT_EQ(check_cmd_injection_query(10, 13, "ping -c 1 127.0.0.1; id", &r), 0);
                ASSERT_NE(r, nullptr);
                EXPECT_EQ(r->boundary_overrun_index, 19u);
                free_check_query_sink_result(r);
                EXPECT_EQ(get_index_of_chained_command("a `b`"), 2);
                EXPECT_TRUE(does_command_contain_dangerous_path("cat /etc//shadow"));
            }
        });
    }
    for (auto& t : threads) t.join();
}

TEST(CmdInjectionRuleThroughEvaluateInput, FullMatchingAndWorthWatching) {
    constexpr uint64_t kParameterValue = 9, kUriPath = 10, kCmdInjection = 16;
    uint64_t count = 0;
    CEvalResult* results = nullptr;
    ASSERT_EQ(evaluate_input("; cat /etc/passwd", kParameterValue, kCmdInjection, false, &count,
                             &results),
              0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(results[0].rule_type, 16);
    EXPECT_EQ(results[0].input_type, kParameterValue);
    EXPECT_EQ(results[0].score, 90.0);
    // The matched ids lie one after another, each ended by a zero byte. "PIPE-CAT-PWD" has 12
    // characters, so the next id starts at offset 13.
    const char* ids = reinterpret_cast<const char*>(results[0].matches);
    EXPECT_STREQ(ids, "PIPE-CAT-PWD");
    EXPECT_STREQ(ids + 13, "PIPE-CHAINED-OPS");
    free_eval_result(results);

    // With the flag set, a weaker hit is reported too: score 10 in place of 90, and a list of ids
    // that is empty, so its first byte is zero.
    ASSERT_EQ(evaluate_input("x; whoami", kParameterValue, kCmdInjection, true, &count, &results),
              0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(results[0].score, 10.0);
    EXPECT_EQ(results[0].matches[0], 0);
    free_eval_result(results);

    // Not looked at in a path; and an ordinary value gives nothing.
    ASSERT_EQ(evaluate_input("x; whoami", kUriPath, kCmdInjection, false, &count, &results), 0);
    EXPECT_EQ(count, 0u);
    // The pointer still held the array freed above, so null shows that the call wrote it even with
    // nothing to report.
    EXPECT_EQ(results, nullptr);
    // The flag is on, so the "&" between two words does not count even as a weak hit.
    ASSERT_EQ(evaluate_input("Tom & Jerry", kParameterValue, kCmdInjection, true, &count, &results),
              0);
    EXPECT_EQ(count, 0u);
}

}  // namespace
