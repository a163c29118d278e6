// What the pattern-based rules share: the gate that turns away purely alphanumeric inputs, and
// running the match engine over the patterns kept in a rule's slot.
#pragma once

#include <optional>
#include <string_view>

#include "core/agent_config/rule_config.hpp"
#include "core/evaluation/match_engine/matches.hpp"
#include "core/evaluation/rules/input_traits.hpp"

namespace vorelin::evaluation::rules {

// True when the input is empty or holds ASCII letters and digits only: no pattern of these rules
// can match such an input, and the traits answer it without looking at a byte.
inline bool is_plain_alnum(const InputTraits& traits) {
    return (traits.classes & ~ALNUM) == 0;
}

// The findings of the patterns in `slot`, which must hold `Config` ("bad RuleConfig" otherwise);
// nothing for an input shorter than the rule's minimum length.
template <class Config>
std::optional<match_engine::Findings> match_slot_patterns(
    const agent_config::definitions::RuleConfig& slot, std::string_view input,
    const InputTraits& traits) {
    const Config& config = agent_config::definitions::expect_config<Config>(slot);
    if (input.size() < config.min_len) return std::nullopt;
    return match_engine::matches::get_matches(config.patterns, input, traits);
}

}  // namespace vorelin::evaluation::rules
