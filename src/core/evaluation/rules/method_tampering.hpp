// The MethodTampering rule and the known-method lookup behind is_method_tampering.
//
// The rule completes the rules mask and the configuration slots but never reports through the
// evaluation exports; tampering is detected only by the lookup.
#pragma once

#include <string_view>

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules::method_tampering {

inline constexpr RuleFacts FACTS = {
    .type = RuleType::MethodTampering,
    .input_types = {InputType::Method},
    .match_gate = NEVER,
};

class MethodTampering final : public Rule {
public:
    RuleConfig init() const override;
    constexpr MethodTampering() : Rule(FACTS) {}
};

// True when `method` is not one of the 31 known HTTP and WebDAV methods (ASCII case ignored, no
// trimming). Allocates nothing.
bool is_method_tampering(std::string_view method);

}  // namespace vorelin::evaluation::rules::method_tampering
