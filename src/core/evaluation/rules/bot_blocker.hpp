// The BotBlocker rule.
#pragma once

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules::bot_blocker {

class BotBlocker final : public Rule {
public:
    RuleConfig init() const override;
    std::uint8_t get_index() const override { return 6; }
    bool applies_to_input_type(InputType type) const override;
};

}  // namespace vorelin::evaluation::rules::bot_blocker
