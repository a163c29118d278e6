// check_json: keys and string values through the rule loop, in document order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/evaluation/input_analysis/json.hpp"

namespace {

using namespace vorelin::agent_config::definitions;
using vorelin::evaluation::input_analysis::input::RuleResult;
using vorelin::evaluation::input_analysis::json::check_json;

// "rule-id/InputType/score/ids" per result.
std::vector<std::string> summary(const std::vector<RuleResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) {
        std::string line = std::string(rule_id(r.rule)) + "/" +
                           std::string(input_type_name(r.input_type)) + "/" +
                           std::to_string(static_cast<int>(r.score));
        for (auto id : r.matches) line += "/" + std::string(id);
        out.push_back(line);
    }
    return out;
}

// Evaluates with the third argument off and lets a vorelin::Error escape, so it suits bodies
// expected to parse; failure() is the counterpart for bodies that do not.
std::vector<std::string> run(std::string_view body, std::uint64_t mask) {
    return summary(check_json(body, mask, false));
}

// Turns the thrown vorelin::Error into its message and drops the results. A body that parses gives
// "no failure", which matches none of the expected error texts, so a missing error fails the
// comparison.
std::string failure(std::string_view body) {
    try {
        check_json(body, 512, false);
    } catch (const vorelin::Error& e) {
        return e.message();
    }
    return "no failure";
}

TEST(CheckJson, KeysAndValuesInDocumentOrder) {
    // The nested key "constructor" gives the second JsonKey line and its value the first JsonValue
    // one. "x" and the value "prototype" add nothing, so six strings leave four results.
    EXPECT_EQ(
        run(R"({"__proto__":{"constructor":"__proto__"},"x":["prototype","__proto__"]})", 512),
        (std::vector<std::string>{
            "prototype-pollution/JsonKey/90/PROTO-POLLUTION-1",
            "prototype-pollution/JsonKey/90/PROTO-POLLUTION-1",
            "prototype-pollution/JsonValue/90/PROTO-POLLUTION-1",
            "prototype-pollution/JsonValue/90/PROTO-POLLUTION-1",
        }));
}

TEST(CheckJson, KeyResultsBeforeValueResultsAndRulesInBitOrder) {
    // 2 | 512 switches on two rules, and each string matches one of them. The three ids on the
    // first line belong to a single RuleResult, since summary() appends all matches to one line.
    EXPECT_EQ(run(R"({"../../etc/passwd":"__proto__"})", 2 | 512),
              (std::vector<std::string>{
                  "path-traversal/JsonKey/90/10A-1-0/10A-1-1/3000-12",
                  "prototype-pollution/JsonValue/90/PROTO-POLLUTION-1",
              }));
}

TEST(CheckJson, PreferWorthWatchingAndFullMatchingOnValues) {
    const auto prefer = [](std::string_view body) { return summary(check_json(body, 8, true)); };
    // The weak match scores 10 and carries no ids, so the line ends after the score.
    EXPECT_EQ(prefer(R"({"q":"x=(1"})"), std::vector<std::string>{"sql-injection/JsonValue/10"});
    EXPECT_EQ(run(R"({"q":"1' UNION SELECT 1--"})", 8),
              std::vector<std::string>{"sql-injection/JsonValue/90/SQLI-UNION-SELECT"});
}

TEST(CheckJson, OnlyStringsAreEvaluatedAsWritten) {
    // 1023 sets the ten lowest mask bits, among them the 2, 8 and 512 used above, so an empty
    // result here does not come from those rules being off.
    EXPECT_TRUE(run("12", 1023).empty());
    EXPECT_TRUE(run("[true,null,1.5]", 1023).empty());
    // The key "a" is still a string to evaluate; the number after it gives no result of its own.
    EXPECT_EQ(run(R"({"a":1})", 512), std::vector<std::string>{});
    // Escapes are not decoded: this spells __proto__ only once decoded.
    EXPECT_TRUE(run(R"({"\u005f_proto__":"\u005f_proto__"})", 512).empty());
}

TEST(CheckJson, SyntaxErrorsFailWithTheParseErrorDebugText) {
    EXPECT_EQ(failure(""),
              "Failed evaluate_input: ParseError { details: \"unexpected end of input\" }");
    EXPECT_EQ(failure("   "),
              "Failed evaluate_input: ParseError { details: \"unexpected end of input\" }");
    EXPECT_EQ(failure(R"({"a" 1})"),
              "Failed evaluate_input: ParseError { details: \"missing colon\" }");
    // A reported member followed by a malformed rest: the whole call fails.
    EXPECT_EQ(failure(R"({"__proto__":1,})"),
              "Failed evaluate_input: ParseError { details: \"missing key\" }");
    // The body holds a real newline, third character after the quote and the a, hence position 3.
    // The message shows it as backslash and n because the debug form escapes the details.
    EXPECT_EQ(failure("\"a\nb\""),
              "Failed evaluate_input: ParseError { details: \"Unexpected token \\n in JSON at "
              "position 3\" }");
}

TEST(CheckJson, MillionDeepBodyFailsCleanly) {
    // No bracket is closed, so the input ends while a value is still due. A reader that recursed
    // per bracket would need a million stack frames before it could report that.
    EXPECT_EQ(
        failure(std::string(1'000'000, '[')),
        "Failed evaluate_input: ParseError { details: \"final state is not ExpectNothing\" }");
}

}  // namespace
