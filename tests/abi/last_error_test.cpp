// The last-error channel, driven through the public header as a host drives it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tessaryn_c.h"

namespace {

// The text is 34 characters, so a buffer needs 35 bytes with the terminator. The lengths 34 and 35
// in the tests below come from it and must change with it.
constexpr const char* kNullInputMessage = "assertion failed: !input.is_null()";

// Reading an error removes it, so this clears what earlier tests left on the calling thread. The
// loop also ends on -1, when an error does not fit these buffers.
void drain() {
    char m[4096], s[65536];
    while (last_error_message(m, sizeof m, s, sizeof s) > 0) {
    }
}

int32_t fail_evaluate_input() {
    uint64_t count = 7;
    CEvalResult* results = nullptr;
    return evaluate_input(nullptr, 9, 8, false, &count, &results);
}

TEST(LastError, NothingToReportOnAFreshThread) {
    std::thread([] {
        EXPECT_EQ(last_error_message_length(), 0);
        EXPECT_EQ(last_error_stack_length(), 0);
        char m[8] = "xxxxxxx", s[8] = "yyyyyyy";
        EXPECT_EQ(last_error_message(m, sizeof m, s, sizeof s), 0);
        EXPECT_EQ(std::string(m), "xxxxxxx");
        EXPECT_EQ(std::string(s), "yyyyyyy");
    }).join();
}

TEST(LastError, ExactBuffersReceiveMessageAndTrace) {
    drain();
    ASSERT_EQ(fail_evaluate_input(), -1);
    // The length counts the terminator, 34 + 1, while the read below returns 34 without it.
    ASSERT_EQ(last_error_message_length(), 35);
    const int32_t stack_len = last_error_stack_length();
    ASSERT_GT(stack_len, 1);
    std::vector<char> m(35, 'x'), s(stack_len, 'x');
    EXPECT_EQ(last_error_message(m.data(), 35, s.data(), stack_len), 34);
    EXPECT_EQ(std::string(m.data()), kNullInputMessage);
    EXPECT_EQ(s[stack_len - 1], '\0');
    EXPECT_EQ(std::string(s.data()).size(), static_cast<size_t>(stack_len - 1));
    // One successful read takes message and trace together, so a second read returns 0.
    EXPECT_EQ(last_error_message_length(), 0);
    EXPECT_EQ(last_error_stack_length(), 0);
    EXPECT_EQ(last_error_message(m.data(), 35, s.data(), stack_len), 0);
}

TEST(LastError, TooSmallBufferConsumesTheError) {
    drain();
    ASSERT_EQ(fail_evaluate_input(), -1);
    // 34 bytes hold the text but not its terminator. The read fails and the error is lost all the
    // same, so a host must ask for the length first.
    std::vector<char> m(34, 'x'), s(last_error_stack_length(), 'x');
    EXPECT_EQ(last_error_message(m.data(), 34, s.data(), static_cast<int32_t>(s.size())), -1);
    EXPECT_EQ(m[0], 'x');
    EXPECT_EQ(last_error_message_length(), 0);
}

TEST(LastError, NegativeLengthsWriteNothing) {
    drain();
    ASSERT_EQ(fail_evaluate_input(), -1);
    char m[64], s[64];
    std::fill(std::begin(m), std::end(m), 'x');
    std::fill(std::begin(s), std::end(s), 'x');
    EXPECT_EQ(last_error_message(m, -1, s, -5), -1);
    EXPECT_EQ(m[0], 'x');
    EXPECT_EQ(s[0], 'x');
}

TEST(LastError, DuplicateBufferConsumesTheError) {
    drain();
    ASSERT_EQ(fail_evaluate_input(), -1);
    std::vector<char> both(100000);
    // Passing one pointer for both buffers is refused, although 100000 bytes are ample for the
    // message, and the error is consumed.
    EXPECT_EQ(last_error_message(both.data(), 100000, both.data(), 100000), -1);
    EXPECT_EQ(last_error_message_length(), 0);
    EXPECT_EQ(last_error_stack_length(), 0);
}

TEST(LastError, NullBufferKeepsTheError) {
    drain();
    ASSERT_EQ(fail_evaluate_input(), -1);
    char s[16];
    EXPECT_EQ(last_error_message(nullptr, 100, s, sizeof s), -1);
    // 16 bytes would be too small for the message, yet the error survives: the null check comes
    // before the step that consumes it.
    EXPECT_EQ(last_error_message(s, sizeof s, nullptr, 100), -1);
    EXPECT_EQ(last_error_message_length(), 35);
}

TEST(LastError, PerThread) {
    drain();
    ASSERT_EQ(fail_evaluate_input(), -1);
    std::thread([] {
        EXPECT_EQ(last_error_message_length(), 0);
        EXPECT_EQ(last_error_stack_length(), 0);
    }).join();
    EXPECT_EQ(last_error_message_length(), 35);
}

TEST(LastError, SuccessLeavesEarlierErrorReadable) {
    drain();
    ASSERT_EQ(fail_evaluate_input(), -1);
    // Neither of the two successful calls clears the pending error, so a host must go by the
    // return value and not by a waiting message.
    EXPECT_FALSE(is_method_tampering("GET"));
    uint64_t count = 0;
    CEvalResult* results = nullptr;
    EXPECT_EQ(evaluate_input("hello", 9, 256, false, &count, &results), 0);
    char m[64], s[65536];
    EXPECT_EQ(last_error_message(m, sizeof m, s, sizeof s), 34);
    EXPECT_STREQ(m, kNullInputMessage);
}

}  // namespace
