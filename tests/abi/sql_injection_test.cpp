/*
 * Tests two ways of finding SQL injection: check_sql_injection_query, which tells whether a
 * stretch of a finished query leaves the token it sits in, and the SQL rule of evaluate_input,
 * which judges a lone input value. For the first, check() makes the call, copies the record and
 * frees it, and expect_breakout or expect_contained judges the copy. For the second, evaluate_sqli
 * returns the records still allocated, and the test that receives them frees them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/last_error.hpp"
#include "tessaryn_c.h"

namespace {

struct Outcome {
    int32_t status;
    std::optional<SqliSinkResult> result;
};

Outcome check(uint32_t index, uint32_t len, uint32_t db_type, const std::string& query) {
    // Starts as a non-null marker, so a success without a finding must really write null. A
    // failure leaves the marker in place and trips the null check below, so this helper suits only
    // calls expected to succeed.
    SqliSinkResult* out = reinterpret_cast<SqliSinkResult*>(1);
    const int32_t status = check_sql_injection_query(index, len, db_type, query.c_str(), &out);
    Outcome outcome{status, std::nullopt};
    if (status == 0 && out != nullptr) {
        // Copied first, as the record is gone after the free.
        outcome.result = *out;
        EXPECT_EQ(free_check_query_sink_result(out), 0);
    } else {
        EXPECT_EQ(out, nullptr);
    }
    return outcome;
}

void expect_breakout(const Outcome& o, uint64_t start, uint64_t end, uint64_t overrun,
                     uint64_t boundary) {
    // ASSERT leaves only this helper, not the calling test, but it guards the reads of the
    // optional below.
    ASSERT_EQ(o.status, 0);
    ASSERT_TRUE(o.result.has_value());
    EXPECT_EQ(o.result->start_index, start);
    EXPECT_EQ(o.result->end_index, end);
    EXPECT_EQ(o.result->boundary_overrun_index, overrun);
    EXPECT_EQ(o.result->input_boundary_index, boundary);
}

void expect_contained(const Outcome& o) {
    EXPECT_EQ(o.status, 0);
    EXPECT_FALSE(o.result.has_value());
}

const std::string kTautology = "SELECT * FROM users WHERE name = 'bob' OR '1'='1'";

TEST(CheckSqlInjectionQuery, InputClosingItsStringBreaksOut) {
    // The input is characters 34 to 47, bob' OR '1'='1, with the end 48 exclusive. Its string
    // opens at 33 and closes at 37, so 38 is the first character outside it.
    expect_breakout(check(34, 14, 0, kTautology), 34, 48, 38, 33);
    expect_contained(check(34, 3, 0, kTautology));  // only "bob"
    expect_contained(check(34, 0, 0, kTautology));
    expect_contained(check(49, 5, 0, kTautology));
    // Start plus length is 8000000000, which does not fit in 32 bits.
    expect_contained(check(4000000000u, 4000000000u, 0, kTautology));
}

TEST(CheckSqlInjectionQuery, EveryDbTypeOutsideOneToSixIsUnknown) {
    // A doubled double quote ends the string only in the default dialect.
    const std::string query = "SELECT \"a\"\"b\" FROM t";
    for (uint32_t db : {0u, 1u, 3u, 4u, 7u, 8u, 4294967295u}) {
        expect_breakout(check(8, 4, db, query), 8, 12, 10, 7);
    }
    for (uint32_t db : {2u, 5u, 6u}) expect_contained(check(8, 4, db, query));
}

TEST(CheckSqlInjectionQuery, BracketedNameIsOneTokenOnlyForSqlServer) {
    const std::string query = "SELECT [a b] FROM t";
    expect_contained(check(7, 5, 6, query));
    // Without bracket quoting the name splits at the blank, character 9. No quote precedes the
    // input, so the boundary is its own start, 7.
    expect_breakout(check(7, 5, 2, query), 7, 12, 9, 7);
}

TEST(CheckSqlInjectionQuery, PositionsAreCharacters) {
    // "é" is two bytes but one character: the input "x' OR 'a" starts at character 28 (byte 29)
    // and the blank after its closing quote is character 30.
    const std::string query = "SELECT * FROM t WHERE c\xC3\xA9 = 'x' OR 'a'";
    expect_breakout(check(28, 8, 4, query), 28, 36, 30, 27);
    // "bob" at characters 28 to 30 stays inside its string.
    expect_contained(check(28, 3, 4, "SELECT * FROM t WHERE c\xC3\xA9 = 'bob'"));
}

TEST(CheckSqlInjectionQuery, BadArguments) {
    take_error();
    SqliSinkResult* out = reinterpret_cast<SqliSinkResult*>(1);
    EXPECT_EQ(check_sql_injection_query(0, 1, 0, nullptr, &out), -1);
    EXPECT_EQ(take_error(), "sql_query was null");
    // \xC3 opens a two-byte character, but ( cannot continue it. It stands at byte 8, after the
    // quote at 7.
    EXPECT_EQ(check_sql_injection_query(0, 1, 0, "SELECT '\xC3(", &out), -1);
    EXPECT_EQ(take_error(),
              "Failed to convert sql_query string: invalid utf-8 sequence of 1 bytes from index 8");
    EXPECT_EQ(out, reinterpret_cast<SqliSinkResult*>(1));  // untouched on failure
    EXPECT_EQ(check_sql_injection_query(0, 1, 0, "SELECT 1", nullptr), -1);
    EXPECT_EQ(take_error(), "assertion failed: !out_result.is_null()");
}

// The input rule through evaluate_input: rules_mask 8 selects sql-injection alone.
struct Verdicts {
    int32_t status;
    uint64_t count;
    CEvalResult* results;
};

Verdicts evaluate_sqli(const char* input, uint64_t input_type, bool prefer) {
    Verdicts v{0, 0, nullptr};
    v.status = evaluate_input(input, input_type, 8, prefer, &v.count, &v.results);
    return v;
}

TEST(SqlInjectionRule, AttackScoresNinetyWithItsPatternId) {
    const Verdicts v = evaluate_sqli("1' UNION SELECT 1--", 9, false);
    ASSERT_EQ(v.status, 0);
    ASSERT_EQ(v.count, 1u);
    EXPECT_EQ(v.results[0].rule_type, 8);
    EXPECT_EQ(v.results[0].input_type, 9u);
    EXPECT_EQ(v.results[0].score, 90.0);
    EXPECT_STREQ(reinterpret_cast<const char*>(v.results[0].matches), "SQLI-UNION-SELECT");
    free_eval_result(v.results);
}

TEST(SqlInjectionRule, PreferWorthWatchingAnswersFromThePreCheck) {
    // "x=(1" is worth watching but matches no pattern: 10 with the flag, nothing without.
    Verdicts v = evaluate_sqli("x=(1", 9, true);
    ASSERT_EQ(v.status, 0);
    ASSERT_EQ(v.count, 1u);
    EXPECT_EQ(v.results[0].score, 10.0);
    // No pattern matched, so the list of ids is empty.
    EXPECT_EQ(v.results[0].matches[0], 0);
    free_eval_result(v.results);
    v = evaluate_sqli("x=(1", 9, false);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.count, 0u);
    // An ordinary value with one apostrophe is not worth watching.
    v = evaluate_sqli("O'Brien", 9, true);
    EXPECT_EQ(v.count, 0u);
}

TEST(SqlInjectionRule, InputTypesItDoesNotLookAt) {
    // The same text scores 90 as type 9 above, so only the input type can explain the empty
    // result.
    for (uint64_t type : {5u, 7u, 12u, 14u}) {
        const Verdicts v = evaluate_sqli("1' UNION SELECT 1--", type, false);
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.count, 0u) << type;
    }
}

}  // namespace
