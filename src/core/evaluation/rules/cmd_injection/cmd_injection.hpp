// The CmdInjection rule.
#pragma once

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules::cmd_injection {

class CmdInjection final : public Rule {
public:
    RuleConfig init() const override;
    std::uint8_t get_index() const override { return 4; }
    bool applies_to_input_type(InputType type) const override;
    bool implements_worth_watching() const override { return true; }
};

}  // namespace vorelin::evaluation::rules::cmd_injection
