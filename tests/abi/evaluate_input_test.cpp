// evaluate_input through the public header: argument checks in order, results handed out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/last_error.hpp"
#include "tessaryn_c.h"

namespace {

struct Call {
    int32_t status;
    uint64_t count;
    CEvalResult* results;
};

// Both outputs start with marker values, 12345 and 0x10, so a caller can tell whether the export
// wrote them. The pointer marker must not be dereferenced or freed.
Call evaluate(const char* input, uint64_t type, uint64_t mask, bool prefer = false) {
    Call c{0, 12345, reinterpret_cast<CEvalResult*>(0x10)};
    c.status = evaluate_input(input, type, mask, prefer, &c.count, &c.results);
    return c;
}

TEST(EvaluateInput, ArgumentChecksInOrder) {
    take_error();
    // The order shows where several arguments are bad at once: a null or malformed input is
    // reported before type 0, and type 15 before the empty mask. Offsets count bytes, so the
    // two-byte accented letter puts the last bad sequence at 14. A mask with a bit above 512 is
    // refused whole, even when it also holds a valid bit, as 1024 | 8 does.
    const struct {
        const char* input;
        uint64_t type;
        uint64_t mask;
        const char* message;
    } cases[] = {
        {nullptr, 0, 0, "assertion failed: !input.is_null()"},
        {"\xC0\x80", 0, 0,
         "Failed to convert input string: invalid utf-8 sequence of 1 bytes from index 0"},
        {"ok\xE2\x82", 9, 8,
         "Failed to convert input string: incomplete utf-8 byte sequence from index 2"},
        // The check runs only when a byte above 127 is present: a long ASCII value whose last
        // byte is not, and one whose bad byte stands after a valid character.
        {"abcdefghijklmnopqrs\x80", 9, 8,
         "Failed to convert input string: invalid utf-8 sequence of 1 bytes from index 19"},
        {"caf\xC3\xA9 au lait \xED\xA0\x80", 9, 8,
         "Failed to convert input string: invalid utf-8 sequence of 1 bytes from index 14"},
        {"x", 0, 8, "Failed evaluate_input: Failed to convert input_type"},
        {"x", 15, 0, "Failed evaluate_input: Failed to convert input_type"},
        {"x", 9, 0, "Failed evaluate_input: Failed to convert rule_set"},
        {"x", 9, 1024, "Failed evaluate_input: Failed to convert rule_set"},
        {"x", 9, 1024 | 8, "Failed evaluate_input: Failed to convert rule_set"},
    };
    for (const auto& c : cases) {
        const Call call = evaluate(c.input, c.type, c.mask);
        EXPECT_EQ(call.status, -1);
        EXPECT_EQ(call.count, 12345u) << "out-parameters are written only on success";
        EXPECT_EQ(take_error(), c.message);
    }
}

TEST(EvaluateInput, NothingFoundGivesZeroAndNull) {
    // All ten rules run over a harmless text; success must still replace both markers, with zero
    // and null.
    const Call call = evaluate("hello world", 9, 1023);
    EXPECT_EQ(call.status, 0);
    EXPECT_EQ(call.count, 0u);
    EXPECT_EQ(call.results, nullptr);
    // Freeing null must succeed, so a host can release the result without looking at the count.
    EXPECT_EQ(free_eval_result(call.results), 0);
}

TEST(EvaluateInput, WorksBeforeInitAndOnEmptyInput) {
    // Nothing is set up before this call. An empty text is valid input, unlike a null one, and
    // type 14 is accepted where 15 is refused.
    const Call call = evaluate("", 14, 1023, true);
    EXPECT_EQ(call.status, 0);
    EXPECT_EQ(call.count, 0u);
}

}  // namespace
