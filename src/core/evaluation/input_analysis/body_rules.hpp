// The rules that the body evaluations (JSON and URL-encoded) run: those of the mask except the
// NoSQL rule, which is never run on bodies.
#pragma once

#include <cstdint>
#include <optional>

#include "core/agent_config/definitions.hpp"
#include "core/error.hpp"

namespace vorelin::evaluation::input_analysis::body_rules {

// Fails with "Failed to convert rules_mask" for a mask above 1023 or one that selects no rule
// once the NoSQL rule is taken out.
inline agent_config::definitions::RuleList rule_list(std::uint64_t rules_mask) {
    using namespace agent_config::definitions;
    constexpr auto kNosql = static_cast<std::uint64_t>(RuleType::NosqlInjectionMongo);
    std::optional<RuleList> rules;
    if (rules_mask <= MAX_RULES_MASK) rules = rules_from_mask(rules_mask & ~kNosql);
    if (!rules) fail("Failed to convert rules_mask");
    return *rules;
}

}  // namespace vorelin::evaluation::input_analysis::body_rules
