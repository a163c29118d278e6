// The BotBlocker rule.
#pragma once

#include <optional>
#include <string_view>

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules::bot_blocker {

class BotBlocker final : public Rule {
public:
    RuleConfig init() const override;
    std::uint8_t get_index() const override { return 6; }
    bool applies_to_input_type(InputType type) const override;
};

// The bot signatures in a User-Agent value. A slot that does not hold the bot blocker's
// configuration raises "bad RuleConfig".
std::optional<match_engine::Findings> check_for_bot(const RuleConfig& slot, std::string_view value);

}  // namespace vorelin::evaluation::rules::bot_blocker
