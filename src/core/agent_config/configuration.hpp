// The process-wide configuration: one slot per rule, built once from every rule's init.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/agent_config/rule_config.hpp"

namespace vorelin::agent_config::definitions {

class AgentConfig {
public:
    // The configuration of slot `index`; an index above 9 or an empty slot is a failure.
    const RuleConfig& get_rule_config(std::uint8_t index) const {
        if (index < RULE_COUNT && slots[index]) [[likely]]
            return *slots[index];
        fail_rule_config(index);
    }

    std::array<std::optional<RuleConfig>, RULE_COUNT> slots;

private:
    [[noreturn]] void fail_rule_config(std::uint8_t index) const;
};

// Builds a complete configuration: every rule's init, in configuration-index order.
AgentConfig init_config();

// The process-wide configuration, built on first use under a once-only guard. If building it
// failed, this call and every later one fail.
const AgentConfig& config();

}  // namespace vorelin::agent_config::definitions
