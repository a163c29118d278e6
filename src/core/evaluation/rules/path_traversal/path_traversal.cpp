#include "core/evaluation/rules/path_traversal/path_traversal.hpp"

namespace vorelin::evaluation::rules::path_traversal {

using namespace agent_config::definitions;

RuleConfig PathTraversal::init() const { return PathTraversalConfig{}; }

bool PathTraversal::applies_to_input_type(InputType type) const {
    // Bit t set: the rule looks at inputs of type t.
    constexpr std::uint32_t kTypes = 0x2f7e;
    return ((kTypes >> static_cast<unsigned>(type)) & 1u) != 0;
}

}  // namespace vorelin::evaluation::rules::path_traversal
