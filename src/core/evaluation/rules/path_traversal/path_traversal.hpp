// The PathTraversal rule: traversal sequences, URL schemes that reach local files, and well-known
// sensitive paths in request values.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules::path_traversal {

class PathTraversal final : public Rule {
  public:
    RuleConfig init() const override;
    std::uint8_t get_index() const override { return 1; }
    bool applies_to_input_type(InputType type) const override;
    std::optional<Findings> get_matches(const RuleConfig& slot, std::string_view input,
                                        const InputTraits& traits) const override;
    double score(std::span<const Finding> findings) const override;
};

}  // namespace vorelin::evaluation::rules::path_traversal
