#include "core/evaluation/rules/cmd_injection/cmd_injection.hpp"

namespace vorelin::evaluation::rules::cmd_injection {

using namespace agent_config::definitions;

RuleConfig CmdInjection::init() const { return CmdInjectionConfig{}; }

bool CmdInjection::applies_to_input_type(InputType type) const {
    // Bit t set: the rule looks at inputs of type t.
    constexpr std::uint32_t kTypes = 0x2b5e;
    return ((kTypes >> static_cast<unsigned>(type)) & 1u) != 0;
}

}  // namespace vorelin::evaluation::rules::cmd_injection
