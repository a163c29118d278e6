// Running one rule on one value as the evaluation does: traits first, then get_matches and score
// on the rule's own slot.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "core/evaluation/rules/input_traits.hpp"
#include "core/evaluation/rules/rule.hpp"

namespace rules_other_test {

using Ids = std::vector<std::string_view>;

struct Verdict {
    Ids ids;             // empty: "no match"
    double score = 0.0;  // 0 when there is no match

    bool operator==(const Verdict&) const = default;
};

inline void PrintTo(const Verdict& v, std::ostream* os) {
    *os << "{";
    for (auto id : v.ids) *os << id << " ";
    *os << "score " << v.score << "}";
}

// The verdict of `rule` (whose slot is `slot`) on `input` of `type`; `header` is the header name
// of a header value ("Referer" makes the traits' input type 0).
inline Verdict run(const vorelin::evaluation::rules::Rule& rule,
                   const vorelin::agent_config::definitions::RuleConfig& slot,
                   std::string_view input, vorelin::agent_config::definitions::InputType type,
                   std::string_view header = {}) {
    const auto traits = vorelin::evaluation::rules::get_input_traits(input, type, header);
    const auto findings = rule.get_matches(slot, input, traits);
    if (!findings) return {};
    EXPECT_FALSE(findings->empty()) << "a match never comes with no findings";
    Verdict v;
    for (const auto& f : *findings) v.ids.push_back(f.id);
    v.score = rule.score(*findings);
    return v;
}

}  // namespace rules_other_test
