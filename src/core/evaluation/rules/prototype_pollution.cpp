#include "core/evaluation/rules/prototype_pollution.hpp"

namespace vorelin::evaluation::rules::prototype_pollution {

using namespace agent_config::definitions;

RuleConfig PrototypePollution::init() const { return PrototypePollutionConfig{}; }

bool PrototypePollution::applies_to_input_type(InputType type) const {
    // Bit t set: the rule looks at inputs of type t.
    constexpr std::uint32_t kTypes = 0x7f7e;
    return ((kTypes >> static_cast<unsigned>(type)) & 1u) != 0;
}

}  // namespace vorelin::evaluation::rules::prototype_pollution
