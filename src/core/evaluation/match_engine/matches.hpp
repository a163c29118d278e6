// The match engine: compiles a rule's pattern definitions once and answers which of them match
// an input, after cheap pre-conditions answered from the input's traits.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/evaluation/match_engine/pattern.hpp"
#include "core/evaluation/rules/input_traits.hpp"

namespace vorelin::evaluation::match_engine {

// The compiled patterns in definition order; the first expression that does not compile raises a
// failure naming the pattern id and the compiler's error.
std::vector<Pattern> convert_proto_regexes(std::span<const ProtoRegex> definitions);

namespace matches {

// Nothing when no pattern matches; otherwise one finding per matching pattern, in order.
std::optional<Findings> get_matches(std::span<const Pattern> patterns, std::string_view input,
                                    const rules::InputTraits& traits);

// False when no pattern can match `text` or any piece of it: every pattern has required literals
// and none of them occurs in `text`. The traits describe `text` (or a longer input holding it).
bool may_match_within(std::span<const Pattern> patterns, std::string_view text,
                      const rules::InputTraits& traits);

}  // namespace matches
}  // namespace vorelin::evaluation::match_engine
