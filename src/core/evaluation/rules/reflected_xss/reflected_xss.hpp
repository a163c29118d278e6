// The ReflectedXss rule.
#pragma once

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules::reflected_xss {

class ReflectedXss final : public Rule {
public:
    RuleConfig init() const override;
    std::uint8_t get_index() const override { return 2; }
    bool applies_to_input_type(InputType type) const override;
};

}  // namespace vorelin::evaluation::rules::reflected_xss
