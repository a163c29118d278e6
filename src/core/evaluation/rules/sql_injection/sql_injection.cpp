#include "core/evaluation/rules/sql_injection/sql_injection.hpp"

namespace vorelin::evaluation::rules::sql_injection {

using namespace agent_config::definitions;

RuleConfig SqlInjection::init() const { return SqlInjectionConfig{}; }

bool SqlInjection::applies_to_input_type(InputType type) const {
    // Bit t set: the rule looks at inputs of type t.
    constexpr std::uint32_t kTypes = 0x2f5e;
    return ((kTypes >> static_cast<unsigned>(type)) & 1u) != 0;
}

}  // namespace vorelin::evaluation::rules::sql_injection
