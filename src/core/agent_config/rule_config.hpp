// What a rule keeps in its configuration slot: one type per rule, and the variant of them all.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/agent_config/definitions.hpp"
#include "core/error.hpp"
#include "core/evaluation/match_engine/pattern.hpp"

namespace vorelin::agent_config::definitions {

// The compiled patterns of one pattern-based rule and the input length below which it never
// matches. The tag keeps the variants of different rules apart.
template <RuleType Tag>
struct PatternRuleConfig {
    std::vector<evaluation::match_engine::Pattern> patterns;
    std::size_t min_len = 0;
};

// A rule whose configuration carries no data.
template <RuleType Tag>
struct EmptyRuleConfig {};

}  // namespace vorelin::agent_config::definitions

namespace vorelin::evaluation::rules::reflected_xss {
class XssMatcher;
}
namespace vorelin::evaluation::rules::bot_blocker {
class BotBlockerTable;
}

namespace vorelin::agent_config::definitions {

struct ReflectedXssConfig {
    std::shared_ptr<const evaluation::rules::reflected_xss::XssMatcher> matcher;
};

struct BotBlockerConfig {
    std::shared_ptr<const evaluation::rules::bot_blocker::BotBlockerTable> table;
};

using UnsafeFileUploadConfig = PatternRuleConfig<RuleType::UnsafeFileUpload>;
using PathTraversalConfig = PatternRuleConfig<RuleType::PathTraversal>;
using SqlInjectionConfig = PatternRuleConfig<RuleType::SqlInjection>;
using CmdInjectionConfig = PatternRuleConfig<RuleType::CmdInjection>;
using NosqlInjectionMongoConfig = PatternRuleConfig<RuleType::NosqlInjectionMongo>;
using SsjsInjectionConfig = PatternRuleConfig<RuleType::SsjsInjection>;
using MethodTamperingConfig = EmptyRuleConfig<RuleType::MethodTampering>;
using PrototypePollutionConfig = EmptyRuleConfig<RuleType::PrototypePollution>;

// One alternative per rule, in configuration-index order (checked below).
using RuleConfig = std::variant<UnsafeFileUploadConfig, PathTraversalConfig, ReflectedXssConfig,
                                SqlInjectionConfig, CmdInjectionConfig, NosqlInjectionMongoConfig,
                                BotBlockerConfig, SsjsInjectionConfig, MethodTamperingConfig,
                                PrototypePollutionConfig>;

template <RuleType Rule, class Config>
constexpr bool at_rule_index =
    std::is_same_v<std::variant_alternative_t<rule_index(Rule), RuleConfig>, Config>;
static_assert(at_rule_index<RuleType::UnsafeFileUpload, UnsafeFileUploadConfig> &&
              at_rule_index<RuleType::PathTraversal, PathTraversalConfig> &&
              at_rule_index<RuleType::ReflectedXss, ReflectedXssConfig> &&
              at_rule_index<RuleType::SqlInjection, SqlInjectionConfig> &&
              at_rule_index<RuleType::CmdInjection, CmdInjectionConfig> &&
              at_rule_index<RuleType::NosqlInjectionMongo, NosqlInjectionMongoConfig> &&
              at_rule_index<RuleType::BotBlocker, BotBlockerConfig> &&
              at_rule_index<RuleType::SsjsInjection, SsjsInjectionConfig> &&
              at_rule_index<RuleType::MethodTampering, MethodTamperingConfig> &&
              at_rule_index<RuleType::PrototypePollution, PrototypePollutionConfig> &&
              std::variant_size_v<RuleConfig> == RULE_COUNT);

// The variant a rule expects in its slot; any other raises "bad RuleConfig".
template <class Expected>
const Expected& expect_config(const RuleConfig& slot) {
    const Expected* config = std::get_if<Expected>(&slot);
    if (config == nullptr) fail("bad RuleConfig");
    return *config;
}

}  // namespace vorelin::agent_config::definitions
