// The UnsafeFileUpload rule: file names of uploaded parts that the server may execute or
// interpret (script and executable extensions, configuration files).
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules::unsafe_file_upload {

inline constexpr RuleFacts FACTS = {
    .type = RuleType::UnsafeFileUpload,
    .input_types = {InputType::MultipartName},
    .match_gate = {.min_len = 3},
};

class UnsafeFileUpload final : public Rule {
public:
    RuleConfig init() const override;
    constexpr UnsafeFileUpload() : Rule(FACTS) {}
    std::optional<Findings> get_matches(const RuleConfig& slot, std::string_view input,
                                        const InputTraits& traits) const override;
    double score(std::span<const Finding> findings) const override;
};

}  // namespace vorelin::evaluation::rules::unsafe_file_upload
