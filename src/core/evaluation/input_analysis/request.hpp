// Request evaluation: every value of a reading through the one rule loop, as the grouped batch
// runs it (a header is judged with its name: the safe-header test, the bot blocker on a
// User-Agent), and the request method through the known-method lookup.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/evaluation/input_analysis/input.hpp"
#include "request/reading.hpp"

namespace vorelin::evaluation::input_analysis::request_evaluation {

inline constexpr std::string_view TARGET =
    "vorelin::evaluation::input_analysis::request_evaluation";

// Marks a finding on the request method rather than on a value of the reading.
inline constexpr std::uint32_t METHOD_FINDING = 0xFFFFFFFFu;

struct RequestFinding {
    std::uint32_t value_index = 0;  // into the reading's values, or METHOD_FINDING
    input::RuleResult result;
};

// Findings in the reading's order, each value's rules in ascending bit order; the method's last.
// `rules_mask` is a valid mask (1 to 1023).
std::vector<RequestFinding> evaluate(const request::Reading& reading, std::string_view method,
                                     std::uint64_t rules_mask, bool prefer_worth_watching);

}  // namespace vorelin::evaluation::input_analysis::request_evaluation
