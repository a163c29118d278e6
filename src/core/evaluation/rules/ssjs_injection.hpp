// The SsjsInjection rule.
#pragma once

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules::ssjs_injection {

class SsjsInjection final : public Rule {
public:
    RuleConfig init() const override;
    std::uint8_t get_index() const override { return 7; }
    bool applies_to_input_type(InputType type) const override;
};

}  // namespace vorelin::evaluation::rules::ssjs_injection
