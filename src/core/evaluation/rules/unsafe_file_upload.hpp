// The UnsafeFileUpload rule: file names of uploaded parts that the server may execute or
// interpret (script and executable extensions, configuration files).
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules::unsafe_file_upload {

class UnsafeFileUpload final : public Rule {
  public:
    RuleConfig init() const override;
    std::uint8_t get_index() const override { return 0; }
    bool applies_to_input_type(InputType type) const override;
    std::optional<Findings> get_matches(const RuleConfig& slot, std::string_view input,
                                        const InputTraits& traits) const override;
    double score(std::span<const Finding> findings) const override;
};

}  // namespace vorelin::evaluation::rules::unsafe_file_upload
