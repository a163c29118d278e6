// evaluate_json, evaluate_urlencoded and evaluate_header_input through the public header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/last_error.hpp"
#include "tessaryn_c.h"

namespace {

// Outcome of one export call. The count and the pointer start as markers: a success must overwrite
// both, a failure must leave both as they are.
struct Call {
    int32_t status = 0;
    uint64_t count = 12345;
    CEvalResult* results = reinterpret_cast<CEvalResult*>(0x10);

    // "rule_type/input_type/score/ids" per record; frees the records.
    std::vector<std::string> take() {
        // Call this only after status 0 is confirmed: after a failure the loop would run 12345
        // times over the marker pointer 0x10.
        std::vector<std::string> out;
        for (uint64_t i = 0; i < count; ++i) {
            const CEvalResult& r = results[i];
            std::string line = std::to_string(r.rule_type) + "/" + std::to_string(r.input_type) +
                               "/" + std::to_string(static_cast<int>(r.score));
            const char* ids = reinterpret_cast<const char*>(r.matches);
            // Ids lie one after another, each ended by a zero byte; an empty id or the end of the
            // array ends the list. After "NESSUS" at 0, the next id would start at 7.
            for (std::size_t at = 0; at < sizeof r.matches && ids[at] != 0;) {
                line += "/" + std::string(ids + at);
                at += std::strlen(ids + at) + 1;
            }
            out.push_back(line);
        }
        EXPECT_EQ(free_eval_result(results), 0);
        // The records are freed in one call, but count stays, so a second take() with a count
        // above 0 would read through null.
        results = nullptr;
        return out;
    }
};

using Lines = std::vector<std::string>;

Call json(const char* body, uint64_t mask, bool prefer = false) {
    Call c;
    c.status = evaluate_json(body, mask, prefer, &c.count, &c.results);
    return c;
}

Call form(const char* body, uint64_t mask, bool prefer = false) {
    Call c;
    c.status = evaluate_urlencoded(body, mask, prefer, &c.count, &c.results);
    return c;
}

Call header(const char* name, const char* value, uint64_t mask, bool prefer = false) {
    Call c;
    c.status = evaluate_header_input(name, value, mask, prefer, &c.count, &c.results);
    return c;
}

// Reading the message also removes it, which leaves the channel empty for the next expectation.
void expect_failure(Call call, const std::string& message) {
    EXPECT_EQ(call.status, -1) << message;
    EXPECT_EQ(call.count, 12345u) << "out-parameters are written only on success";
    EXPECT_EQ(call.results, reinterpret_cast<CEvalResult*>(0x10));
    EXPECT_EQ(take_error(), message);
}

void expect_nothing(Call call) {
    EXPECT_EQ(call.status, 0);
    EXPECT_EQ(call.count, 0u);
    EXPECT_EQ(call.results, nullptr);
}

const std::string kNotUtf8 =
    "Failed to convert input string: invalid utf-8 sequence of 1 bytes from index 2";

TEST(EvaluateJson, ArgumentChecksInOrder) {
    take_error();
    // The first two calls also pass the invalid mask 0, so their messages show the order: null,
    // then UTF-8, then the mask, and the parse last.
    expect_failure(json(nullptr, 0), "assertion failed: !input.is_null()");
    expect_failure(json("{\"\xff\"", 0), kNotUtf8);
    // 32 alone leaves no rule to run on a body. 1024 lies above the ten bits of 1023, and adding
    // the valid 8 does not rescue it.
    for (uint64_t mask : {0u, 32u, 1024u, 1024u | 8u}) {
        expect_failure(json("{}", mask), "Failed to convert rules_mask");
    }
    expect_failure(json("", 512),
                   "Failed evaluate_input: ParseError { details: \"unexpected end of input\" }");
    expect_failure(json("{\"a\" 1}", 512),
                   "Failed evaluate_input: ParseError { details: \"missing colon\" }");
    // The first member would be reported; the malformed rest fails the whole call.
    expect_failure(json("{\"__proto__\":\"__proto__\",\"x\" 1}", 512),
                   "Failed evaluate_input: ParseError { details: \"missing colon\" }");
}

TEST(EvaluateJson, RecordsInDocumentOrder) {
    // Type 5 is a member name and 6 a string value: first __proto__, then constructor, then the
    // "__proto__" in the array. The number 1 gives no record.
    Call call = json("{\"__proto__\":{\"constructor\":[\"__proto__\", 1]}}", 512 | 32);
    ASSERT_EQ(call.status, 0);
    EXPECT_EQ(call.take(), (Lines{"512/5/90/PROTO-POLLUTION-1", "512/5/90/PROTO-POLLUTION-1",
                                  "512/6/90/PROTO-POLLUTION-1"}));
    expect_nothing(json("{\"a\":1}", 1023));
    expect_nothing(json("42", 1023));
}

TEST(EvaluateJson, MaskFortyRunsOnlyTheSqlRule) {
    // 40 = 32 (NoSQL, never run on bodies) + 8 (SQL).
    Call call = json("{\"q\":\"1' UNION SELECT 1-- ||'a'\"}", 40);
    ASSERT_EQ(call.status, 0);
    EXPECT_EQ(call.take(), Lines{"8/6/90/SQLI-UNION-SELECT"});
    // Each + decodes to a blank, so the rule sees the same text as in the JSON body.
    call = form("q=1'+UNION+SELECT+1--+||'a'", 40);
    ASSERT_EQ(call.status, 0);
    EXPECT_EQ(call.take(), Lines{"8/9/90/SQLI-UNION-SELECT"});
    // A single header runs every rule of the mask, NoSQL included.
    call = header("X-Custom", "1' UNION SELECT 1-- ||'a'", 40);
    ASSERT_EQ(call.status, 0);
    const Lines lines = call.take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "8/4/90/SQLI-UNION-SELECT");
    EXPECT_EQ(lines[1].substr(0, 5), "32/4/");
}

TEST(EvaluateJson, DeepAndLargeBodies) {
    take_error();
    // Fails at the second brace, where a key is due, so the nesting never gets deep.
    expect_failure(json(std::string(1'000'000, '{').c_str(), 512),
                   "Failed evaluate_input: ParseError { details: \"key or close brace "
                   "required\" }");
    std::string deep;
    // A million nested arrays are valid JSON, and a parser that recursed for each level would need
    // a million frames.
    for (int i = 0; i < 1'000'000; ++i) deep += "[";
    deep += "\"__proto__\"";
    for (int i = 0; i < 1'000'000; ++i) deep += "]";
    Call call = json(deep.c_str(), 512);
    ASSERT_EQ(call.status, 0);
    EXPECT_EQ(call.take(), Lines{"512/6/90/PROTO-POLLUTION-1"});

    std::string big = "[";
    while (big.size() < 10'000'000) big += "{\"name\":\"value of a field\",\"n\":1},";
    // The only match comes after 10 MB, so the whole body must be read to find it.
    big += "\"__proto__\"]";
    call = json(big.c_str(), 512);
    ASSERT_EQ(call.status, 0);
    EXPECT_EQ(call.take(), Lines{"512/6/90/PROTO-POLLUTION-1"});
}

TEST(EvaluateUrlencoded, ArgumentChecksInOrder) {
    take_error();
    expect_failure(form(nullptr, 0), "assertion failed: !input.is_null()");
    expect_failure(form("a=\xff", 0), kNotUtf8);
    for (uint64_t mask : {0u, 32u, 1024u}) {
        expect_failure(form("a=1", mask), "Failed to convert rules_mask");
    }
}

TEST(EvaluateUrlencoded, NamesThenValuesInPairOrder) {
    // %5F is an underscore, so the third name matches only after decoding. Type 8 is a name and 9
    // a value: the first pair gives 8, the second 9, the third 8 and then 9.
    Call call = form("__proto__=1&x=__proto__&%5F%5Fproto%5F%5F=__proto__", 512 | 32);
    ASSERT_EQ(call.status, 0);
    EXPECT_EQ(call.take(), (Lines{"512/8/90/PROTO-POLLUTION-1", "512/9/90/PROTO-POLLUTION-1",
                                  "512/8/90/PROTO-POLLUTION-1", "512/9/90/PROTO-POLLUTION-1"}));
    expect_nothing(form("a=1&b=2", 1023));
    // An empty form is valid, unlike an empty JSON body.
    expect_nothing(form("", 1023));
}

TEST(EvaluateHeaderInput, ArgumentChecksInOrder) {
    take_error();
    // Both pointers are null and the name is reported, so it is checked first; the call with two
    // bad UTF-8 strings below shows the same order.
    expect_failure(header(nullptr, nullptr, 0), "assertion failed: !header_name.is_null()");
    expect_failure(header("Host", nullptr, 0), "assertion failed: !header_value.is_null()");
    expect_failure(header("Ho\xffst", "\xff", 0),
                   "Failed to convert header_name string: invalid utf-8 sequence of 1 bytes "
                   "from index 2");
    expect_failure(header("Host", "ab\xff", 0),
                   "Failed to convert header_value string: invalid utf-8 sequence of 1 bytes "
                   "from index 2");
    // 32 is not in this list because a single header accepts the NoSQL rule on its own.
    for (uint64_t mask : {0u, 1024u, 1024u | 8u}) {
        expect_failure(header("Host", "example.com", mask),
                       "Failed _evaluate_header_input: Failed to convert rule_set");
    }
}

TEST(EvaluateHeaderInput, SafeHeadersAndTheUserAgentVerdict) {
    expect_nothing(header("Content-Type", "application/json", 1023));
    expect_nothing(header("User-Agent", "close", 1023));
    expect_nothing(header("User-Agent", "ExampleBrowser/1.0 (X11; Linux x86_64)", 1023));
    // The upper-case header name is still recognised as User-Agent, and the value gives one record
    // with one id.
    Call call = header("USER-AGENT", "NESSUS ZmEu", 1023);
    ASSERT_EQ(call.status, 0);
    EXPECT_EQ(call.take(), Lines{"64/4/90/NESSUS"});
    call = header("X-Custom", "__proto__", 1023);
    ASSERT_EQ(call.status, 0);
    EXPECT_EQ(call.take(), Lines{"512/4/90/PROTO-POLLUTION-1"});
}

}  // namespace
