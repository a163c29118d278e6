// The PrototypePollution rule: a whole input that names a property reaching an object's
// prototype.
#pragma once

#include <optional>
#include <string_view>

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules::prototype_pollution {

class PrototypePollution final : public Rule {
  public:
    RuleConfig init() const override;
    std::uint8_t get_index() const override { return 9; }
    bool applies_to_input_type(InputType type) const override;
    std::optional<Findings> get_matches(const RuleConfig& slot, std::string_view input,
                                        const InputTraits& traits) const override;
};

}  // namespace vorelin::evaluation::rules::prototype_pollution
