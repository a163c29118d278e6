// The rule list of the body exports (JSON and URL-encoded): the rules of the mask except the
// NoSQL rule, which is never run on bodies.
#pragma once

#include <cstdint>

#include "core/agent_config/definitions.hpp"
#include "core/error.hpp"

namespace tessaryn_c::input_tracing::body_rules {

inline vorelin::agent_config::definitions::RuleList rule_list(std::uint64_t rules_mask) {
    using namespace vorelin::agent_config::definitions;
    constexpr auto kNosql = static_cast<std::uint64_t>(RuleType::NosqlInjectionMongo);
    std::optional<RuleList> rules;
    if (rules_mask <= MAX_RULES_MASK) rules = rules_from_mask(rules_mask & ~kNosql);
    if (!rules) vorelin::fail("Failed to convert rules_mask");
    return *rules;
}

}  // namespace tessaryn_c::input_tracing::body_rules
