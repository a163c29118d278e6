// The registry of the ten rule objects.
#pragma once

#include <array>
#include <bit>

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules {

// The rule objects by configuration index (the base-2 logarithm of the rule value).
extern const std::array<const Rule*, agent_config::definitions::RULE_COUNT> RULES_BY_INDEX;

// The rule object of a single-bit rule value 1..512; nullptr for anything else (1024 included).
inline const Rule* get_input_rule(RuleType rule) {
    const auto value = static_cast<std::uint16_t>(rule);
    // (Not std::has_single_bit: without a popcount instruction that is a library call.)
    if (value == 0 || (value & (value - 1)) != 0 || value > 512) return nullptr;
    return RULES_BY_INDEX[std::countr_zero(value)];
}

}  // namespace vorelin::evaluation::rules
