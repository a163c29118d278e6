// The PathTraversal rule: traversal sequences, URL schemes that reach local files, and well-known
// sensitive paths in request values.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules::path_traversal {

// The pattern table; findings come out in this order.
std::span<const match_engine::ProtoRegex> pattern_definitions();

inline constexpr RuleFacts FACTS = {
    .type = RuleType::PathTraversal,
    .input_types =
        input_types::ALL.without({InputType::Method, InputType::MultipartName, InputType::RawBody}),
    // Every pattern needs a "/" or a "\\": 10A-1-0 and 3000-12 are tried only on inputs holding
    // one, and each alternative of 10A-1-1 (tried on a "." too) holds one itself. Ordinary text
    // with blanks or punctuation is turned away before the literal screen.
    .match_gate = {.min_len = 3, .need = {.chars = AsciiSet::of("/\\"), .classes = 0}},
};

class PathTraversal final : public Rule {
public:
    RuleConfig init() const override;
    constexpr PathTraversal() : Rule(FACTS) {}
    std::optional<Findings> get_matches(const RuleConfig& slot, std::string_view input,
                                        const InputTraits& traits) const override;
    double score(std::span<const Finding> findings) const override;
};

}  // namespace vorelin::evaluation::rules::path_traversal
