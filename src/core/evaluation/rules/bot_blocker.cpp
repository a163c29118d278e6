#include "core/evaluation/rules/bot_blocker.hpp"

namespace vorelin::evaluation::rules::bot_blocker {

using namespace agent_config::definitions;

RuleConfig BotBlocker::init() const { return BotBlockerConfig{}; }

bool BotBlocker::applies_to_input_type(InputType type) const {
    // Bit t set: the rule looks at inputs of type t.
    constexpr std::uint32_t kTypes = 0x10;
    return ((kTypes >> static_cast<unsigned>(type)) & 1u) != 0;
}

}  // namespace vorelin::evaluation::rules::bot_blocker
