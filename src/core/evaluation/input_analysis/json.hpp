// Evaluation of a JSON body: every key as a JsonKey input and every string value as a JsonValue
// input, in document order, read in one streaming pass (no document is built).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/evaluation/input_analysis/input.hpp"

namespace vorelin::evaluation::input_analysis::json {

// The results of all keys and string values, in document order. The strings are evaluated as
// they stand between their quotes (escapes not decoded). A body that is not valid JSON fails with
// "Failed evaluate_input: " and the debug text of the parse error; nothing is returned then.
// `rules_mask` is a valid mask (1..1023).
std::vector<input::RuleResult> check_json(std::string_view body, std::uint64_t rules_mask,
                                          bool prefer_worth_watching);

}  // namespace vorelin::evaluation::input_analysis::json
