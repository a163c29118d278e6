// The process-wide rule configuration: ten slots in configuration-index order.
#include "core/agent_config/definitions.hpp"
#include "core/agent_config/configuration.hpp"

#include <gtest/gtest.h>

#include "core/agent_config/agent_init.hpp"
#include "core/error.hpp"

namespace {

using namespace vorelin::agent_config::definitions;

TEST(AgentConfig, EverySlotHoldsItsOwnRulesVariant) {
    const AgentConfig& config = vorelin::agent_config::definitions::config();
    EXPECT_EQ(&config, &vorelin::agent_config::definitions::config());  // built once
    for (std::uint8_t index = 0; index < RULE_COUNT; ++index) {
        // An empty slot makes get_rule_config throw, so this check ends the test first and names
        // the index.
        ASSERT_TRUE(config.slots[index].has_value()) << int(index);
        // Ties the order of the RuleConfig alternatives to the slot order: slot 3 must hold
        // alternative 3, so reordering either one alone fails here.
        EXPECT_EQ(config.get_rule_config(index).index(), index);
    }
}

TEST(AgentConfig, IndexAboveNineOrEmptySlotFails) {
    // 10 is the first index past the ten slots; 255 is the largest a std::uint8_t can carry.
    EXPECT_THROW(vorelin::agent_config::definitions::config().get_rule_config(10), vorelin::Error);
    EXPECT_THROW(vorelin::agent_config::definitions::config().get_rule_config(255), vorelin::Error);
    AgentConfig partial;
    // With only slot 3 filled, index 4 is in range but empty, which separates this failure from
    // the range failure above.
    partial.slots[3].emplace(SqlInjectionConfig{});
    EXPECT_NO_THROW(partial.get_rule_config(3));
    EXPECT_THROW(partial.get_rule_config(4), vorelin::Error);
}

TEST(AgentConfig, WrongVariantIsABadRuleConfig) {
    const RuleConfig slot = MethodTamperingConfig{};
    try {
        expect_config<SqlInjectionConfig>(slot);
        FAIL() << "no failure";
    } catch (const vorelin::Error& e) {
        EXPECT_EQ(e.message(), "bad RuleConfig");
    }
}

TEST(AgentInit, VersionTextCarriesTheBuildTag) {
    EXPECT_EQ(vorelin::agent_config::agent_init::version(),
              std::string("1.2.0 (build info: ") + TESSARYN_BUILD_TAG + ")");
}

TEST(Error, RemembersWhereItWasRaisedThroughContexts) {
    int line = 0;
    try {
        // The comma stores the line before fail throws, and both must stay on one source line for
        // the numbers to match.
        vorelin::with_context("Outer", [&line] { line = __LINE__, vorelin::fail("inner"); });
        FAIL() << "no failure";
    } catch (const vorelin::Error& e) {
        EXPECT_EQ(e.message(), "Outer: inner");
        // Moving or renaming this file means changing this literal too.
        EXPECT_STREQ(e.file(), "tests/unit/agent_config/definitions_test.cpp");
        EXPECT_EQ(e.line(), line);
    }
}

}  // namespace
