// The PrototypePollution rule: a whole input that names a property reaching an object's
// prototype.
#pragma once

#include <optional>
#include <string_view>

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules::prototype_pollution {

inline constexpr RuleFacts FACTS = {
    .type = RuleType::PrototypePollution,
    .input_types = input_types::ALL.without({InputType::Method}),
    // "prototype" and "__proto__" are 9 bytes, "constructor" 11, and all three hold an "r".
    .match_gate = {.min_len = 9, .max_len = 11, .need = {.chars = AsciiSet::of("r"), .classes = 0}},
};

class PrototypePollution final : public Rule {
public:
    RuleConfig init() const override;
    constexpr PrototypePollution() : Rule(FACTS) {}
    std::optional<Findings> get_matches(const RuleConfig& slot, std::string_view input,
                                        const InputTraits& traits) const override;
};

}  // namespace vorelin::evaluation::rules::prototype_pollution
