// The rules that the body evaluations (JSON and URL-encoded) run: those of the mask except the
// NoSQL rule, which is never run on bodies.
#pragma once

#include <cstdint>

#include "core/agent_config/definitions.hpp"
#include "core/error.hpp"

namespace vorelin::evaluation::input_analysis::body_rules {

// The mask of those rules. Fails with "Failed to convert rules_mask" for a mask above 1023 or
// one that selects no rule once the NoSQL rule is taken out.
inline std::uint64_t rules_mask(std::uint64_t requested_mask) {
    using namespace agent_config::definitions;
    constexpr auto kNosql = static_cast<std::uint64_t>(RuleType::NosqlInjectionMongo);
    const std::uint64_t mask = requested_mask & ~kNosql;
    if (requested_mask > MAX_RULES_MASK || mask == 0) fail("Failed to convert rules_mask");
    return mask;
}

}  // namespace vorelin::evaluation::input_analysis::body_rules
