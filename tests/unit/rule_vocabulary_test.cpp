/*
 * Pins down the shared vocabulary of ten rules and fourteen input types: their text forms, the bit
 * each rule holds in a mask, and which rule looks at which type. A mask goes through
 * rules_from_mask to become an ordered rule list, while get_input_rule takes a single rule value
 * and gives back the rule object. Both depend on the same bit position, so the object for 1 << n
 * has to report index n.
 */
#include <gtest/gtest.h>

#include "core/agent_config/definitions.hpp"
#include "core/evaluation/rules/rules.hpp"

namespace {

using namespace vorelin::agent_config::definitions;
using vorelin::evaluation::rules::get_input_rule;

// Keeps the order of the list, so comparing the result checks order as well as membership.
std::vector<std::string_view> ids_of(const RuleList& rules) {
    std::vector<std::string_view> out;
    for (RuleType r : rules) out.push_back(rule_id(r));
    return out;
}

TEST(RulesMask, AllTenRulesInAscendingBitOrder) {
    auto rules = rules_from_mask(1023);
    ASSERT_TRUE(rules);
    EXPECT_EQ(ids_of(*rules),
              (std::vector<std::string_view>{
                  "unsafe-file-upload", "path-traversal", "reflected-xss", "sql-injection",
                  "cmd-injection", "nosql-injection-mongo", "bot-blocker", "ssjs-injection",
                  "method-tampering", "prototype-pollution"}));
}

// One bit above the ten known ones spoils the whole mask: 1024 | 8 is refused although 8 alone
// names sql-injection.
TEST(RulesMask, RejectsEmptyAndOutOfRange) {
    EXPECT_FALSE(rules_from_mask(0));
    EXPECT_FALSE(rules_from_mask(1024));
    EXPECT_FALSE(rules_from_mask(1024 | 8));
    auto rules = rules_from_mask(8 | 2);
    ASSERT_TRUE(rules);
    EXPECT_EQ(ids_of(*rules), (std::vector<std::string_view>{"path-traversal", "sql-injection"}));
}

TEST(Vocabulary, TextualForms) {
    EXPECT_EQ(rule_id(RuleType::InvalidRule), "invalid-rule");
    EXPECT_EQ(input_type_name(InputType::XmlValue), "XmlValue");
    EXPECT_EQ(input_type_name(InputType::FirstInvalid), "FirstInvalid");
    EXPECT_EQ(input_type_name(InputType::CookieName), "CookieName");
    EXPECT_FALSE(input_type_from(0));
    EXPECT_FALSE(input_type_from(15));
    EXPECT_EQ(input_type_from(14), InputType::RawBody);
}

// The value 3 has two bits set, and although 1 and 2 each name a rule, their combination names
// none and yields null.
TEST(Registry, OnlySingleBitValuesNameRules) {
    EXPECT_EQ(get_input_rule(static_cast<RuleType>(3)), nullptr);
    EXPECT_EQ(get_input_rule(RuleType::InvalidRule), nullptr);
    for (unsigned index = 0; index < 10; ++index) {
        const auto* rule = get_input_rule(static_cast<RuleType>(1u << index));
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->get_index(), index);
    }
}

// Which rule looks at which input type, one row per rule: the types 1..14 it applies to.
TEST(Registry, InputTypeTable) {
    struct Row {
        RuleType rule;
        std::vector<int> types;
        bool worth_watching;
    };
    const std::vector<Row> table = {
        {RuleType::UnsafeFileUpload, {12}, false},
        {RuleType::PathTraversal, {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 13}, false},
        {RuleType::ReflectedXss, {6, 8, 9, 10, 11, 13}, false},
        {RuleType::SqlInjection, {1, 2, 3, 4, 6, 8, 9, 10, 11, 13}, true},
        {RuleType::CmdInjection, {1, 2, 3, 4, 6, 8, 9, 11, 13}, true},
        {RuleType::NosqlInjectionMongo, {1, 2, 3, 4, 6, 8, 9, 10, 11, 13, 14}, false},
        {RuleType::BotBlocker, {4}, false},
        {RuleType::SsjsInjection, {1, 2, 3, 4, 6, 8, 9, 10, 11, 13, 14}, false},
        {RuleType::MethodTampering, {7}, false},
        {RuleType::PrototypePollution, {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14}, false},
    };
    for (const Row& row : table) {
        const auto* rule = get_input_rule(row.rule);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->implements_worth_watching(), row.worth_watching) << rule_id(row.rule);
        // Walks through all fourteen types, not just the listed ones, so a rule that starts to
        // apply to an extra type fails too. For BotBlocker, type 4 must give true and the other
        // thirteen false.
        for (int t = 1; t <= 14; ++t) {
            const bool expected =
                std::find(row.types.begin(), row.types.end(), t) != row.types.end();
            EXPECT_EQ(rule->applies_to_input_type(static_cast<InputType>(t)), expected)
                << rule_id(row.rule) << " type " << t;
        }
    }
}

}  // namespace
