// Evaluation of a URL-encoded body: every name as a ParameterKey input and every value as a
// ParameterValue input, decoded, in body order.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/evaluation/input_analysis/input.hpp"

namespace vorelin::evaluation::input_analysis::urlencoded {

// The results of all names and values, in body order. `rules_mask` is a valid mask (1..1023).
std::vector<input::RuleResult> check_urlencoded(std::string_view body, std::uint64_t rules_mask,
                                                bool prefer_worth_watching);

}  // namespace vorelin::evaluation::input_analysis::urlencoded
