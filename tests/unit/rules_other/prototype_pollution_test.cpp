/*
 * Checks a rule that compares the whole input with a few fixed names, where the input type decides
 * which names count. Each table entry is run as a JSON key and again as a parameter value, with
 * separate expectations. The last test covers the rule's index, its input types and the point at
 * which a wrong slot is noticed.
 */
#include "core/evaluation/rules/prototype_pollution.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "rule_harness.hpp"

namespace {

using namespace vorelin::agent_config::definitions;
using rules_other_test::Verdict;
using vorelin::evaluation::rules::prototype_pollution::PrototypePollution;

const PrototypePollution kRule;

Verdict run(std::string_view input, InputType type, std::string_view header = {}) {
    static const RuleConfig slot = kRule.init();
    return rules_other_test::run(kRule, slot, input, type, header);
}

TEST(PrototypePollution, WholeInputByteForByte) {
    const Verdict hit{{"PROTO-POLLUTION-1"}, 90.0};
    struct Case {
        std::string_view input;
        bool as_json_key;
        bool as_parameter;
    };
    // "constructor" and "prototype" count only as JSON keys, while "__proto__" counts for both
    // types. A change of case, a trailing blank or one more letter is enough to miss.
    const Case cases[] = {
        {"__proto__", true, true},
        {"constructor", true, false},
        {"prototype", true, false},
        {"__PROTO__", false, false},
        {"a__proto__", false, false},
        {"__proto__ ", false, false},
        {"constructors", false, false},
        {"Constructor", false, false},
        {"prototypes", false, false},
        {"__proto", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.input, InputType::JsonKey), c.as_json_key ? hit : Verdict{}) << c.input;
        EXPECT_EQ(run(c.input, InputType::ParameterValue), c.as_parameter ? hit : Verdict{})
            << c.input;
    }
    // A Referer value (input type 0 in the traits) is "any other type".
    EXPECT_EQ(run("__proto__", InputType::HeaderValue, "Referer"), hit);
    EXPECT_EQ(run("constructor", InputType::HeaderValue, "Referer"), Verdict{});
    EXPECT_EQ(run("constructor", InputType::JsonValue), Verdict{});
}

TEST(PrototypePollution, RuleShape) {
    EXPECT_EQ(kRule.get_index(), 9);
    for (int t = 1; t <= 14; ++t) {
        EXPECT_EQ(kRule.applies_to_input_type(static_cast<InputType>(t)), t != 7) << t;
    }
    const RuleConfig other = MethodTamperingConfig{};
    using vorelin::evaluation::rules::get_input_traits;
    // An input that equals none of the names returns before the slot is read, so the wrong config
    // goes unnoticed here. "__proto__" below gets as far as the slot and throws.
    EXPECT_FALSE(kRule.get_matches(other, "x", get_input_traits("x", InputType::JsonKey)));
    EXPECT_THROW(
        kRule.get_matches(other, "__proto__", get_input_traits("__proto__", InputType::JsonKey)),
        vorelin::Error);
}

}  // namespace
