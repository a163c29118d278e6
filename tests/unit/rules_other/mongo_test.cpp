/*
 * Runs the Mongo injection rule on single inputs and compares the whole verdict, ids and score
 * together. The run helper pairs the rule with its own configuration and passes both to the shared
 * harness. The shape test then calls get_matches directly, with traits worked out by
 * get_input_traits, to show that the check on the input comes before the configuration is looked
 * at.
 */
#include "core/evaluation/rules/mongo.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "rule_harness.hpp"

namespace {

using namespace vorelin::agent_config::definitions;
using rules_other_test::Ids;
using rules_other_test::Verdict;
using vorelin::evaluation::rules::mongo::NosqlInjectionMongo;

const NosqlInjectionMongo kRule;

Verdict run(std::string_view input, InputType type = InputType::ParameterValue) {
    // Made from kRule on the first call and reused by the later ones.
    static const RuleConfig slot = kRule.init();
    return rules_other_test::run(kRule, slot, input, type);
}

TEST(NosqlInjectionMongo, Payloads) {
    struct Case {
        std::string_view input;
        Ids expected;
    };
    // The true clause needs both a quote character and a bar, and the four bytes of "x'|y" are too
    // few even with both. A sleep call needs an argument that reads as a number: "abc" passes as
    // hex digits, "xyz" and an empty pair of brackets do not.
    const Case cases[] = {
        {"a' || 'b", {"TRUE-CLAUSE-1"}},
        {"a | b c d", {}},  // no quote
        {"x'|y", {}},       // 4 bytes
        {"' || '1'=='1", {"TRUE-CLAUSE-1"}},
        {"admin\" || \"a\"==\"a", {"TRUE-CLAUSE-1"}},
        {"`|` and more", {"TRUE-CLAUSE-1"}},
        {"sleep(5000)", {"MONGO-SLEEP"}},
        {"sleep(Infinity)", {"MONGO-SLEEP"}},
        {"sleep(0x10 + 5)", {"MONGO-SLEEP"}},
        {"sleep (5000 * 2)", {"MONGO-SLEEP"}},
        {"sleep(Number.MAX_SAFE_INTEGER)", {"MONGO-SLEEP"}},
        {"sleep(\u0665\u0660\u0660)", {"MONGO-SLEEP"}},  // any decimal digit
        {"sleep(\n5000\n)", {"MONGO-SLEEP"}},
        {"{\"$where\": \"sleep(100)\"}", {"MONGO-SLEEP"}},
        {"';sleep(5000);'", {"MONGO-SLEEP"}},
        {"' || sleep(5000) || '", {"TRUE-CLAUSE-1", "MONGO-SLEEP"}},
        {"sleep()", {}},
        {"sleep(abc)", {"MONGO-SLEEP"}},  // hex digits
        {"sleep(xyz)", {}},
        {"{\"username\": {\"$ne\": null}}", {}},
        // Ordinary values; a name with an apostrophe next to a bar fires by construction.
        {"c/ del ferrocarril, 152,", {}},
        {"tufts3@joll.rs", {}},
        {"O'Brien | Smith", {"TRUE-CLAUSE-1"}},
        {"abcdefghij", {}},
    };
    for (const Case& c : cases) {
        // The score is 10.0 whether one id matches or two; without a match the verdict is the
        // default one.
        const Verdict expected = c.expected.empty() ? Verdict{} : Verdict{c.expected, 10.0};
        EXPECT_EQ(run(c.input), expected) << c.input;
    }
}

TEST(NosqlInjectionMongo, RuleShape) {
    EXPECT_EQ(kRule.get_index(), 5);
    for (int t = 1; t <= 14; ++t) {
        const bool expected = t != 5 && t != 7 && t != 12;
        EXPECT_EQ(kRule.applies_to_input_type(static_cast<InputType>(t)), expected) << t;
    }
    EXPECT_FALSE(kRule.implements_worth_watching());
    const RuleConfig other = SsjsInjectionConfig{};
    const auto alnum =
        vorelin::evaluation::rules::get_input_traits("abcdefgh", InputType::JsonValue);
    // Plain letters are turned away by their traits, so the slot of another rule goes unnoticed
    // and no exception is thrown.
    EXPECT_FALSE(kRule.get_matches(other, "abcdefgh", alnum));  // the gate comes first
    const auto quoted =
        vorelin::evaluation::rules::get_input_traits("a' || 'b", InputType::JsonValue);
    // With quotes and bars the input passes the gate, and the same wrong slot now throws.
    EXPECT_THROW(kRule.get_matches(other, "a' || 'b", quoted), vorelin::Error);
}

}  // namespace
