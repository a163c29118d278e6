// Evaluation of one request header. Headers differ from other inputs in two ways: most of them
// are harmless and leave through the safe-header test before any rule runs, and a User-Agent
// header is judged by the bot blocker alone when that rule is requested.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/evaluation/input_analysis/input.hpp"
#include "platform/ascii.hpp"

namespace vorelin::evaluation::input_analysis::header {

inline constexpr std::string_view TARGET = "vorelin::evaluation::input_analysis::header";

// True for the name "user-agent" in any ASCII case. Inline: the batches ask it of every header
// name at the bot blocker, and most names leave at the length.
inline bool is_user_agent(std::string_view name) {
    return platform::ascii::equals_ignoring_case(name, "user-agent");
}

// The verdicts on the header's value (as a HeaderValue input, a Referer value marked as such in
// its character summary), in rule order. A safe header yields nothing without touching the
// configuration. With the bot blocker requested on a User-Agent header, the bot check's verdict
// replaces every other result and the rules after the bot blocker do not run.
// `rules_mask` is a valid mask (1..1023).
std::vector<input::RuleResult> check_header(std::string_view name, std::string_view value,
                                            std::uint64_t rules_mask, bool prefer_worth_watching);

}  // namespace vorelin::evaluation::input_analysis::header
