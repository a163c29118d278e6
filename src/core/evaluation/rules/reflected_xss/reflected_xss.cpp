#include "core/evaluation/rules/reflected_xss/reflected_xss.hpp"

namespace vorelin::evaluation::rules::reflected_xss {

using namespace agent_config::definitions;

RuleConfig ReflectedXss::init() const { return ReflectedXssConfig{}; }

bool ReflectedXss::applies_to_input_type(InputType type) const {
    // Bit t set: the rule looks at inputs of type t.
    constexpr std::uint32_t kTypes = 0x2f40;
    return ((kTypes >> static_cast<unsigned>(type)) & 1u) != 0;
}

}  // namespace vorelin::evaluation::rules::reflected_xss
