#include "core/evaluation/rules/mongo.hpp"

namespace vorelin::evaluation::rules::mongo {

using namespace agent_config::definitions;

RuleConfig NosqlInjectionMongo::init() const { return NosqlInjectionMongoConfig{}; }

bool NosqlInjectionMongo::applies_to_input_type(InputType type) const {
    // Bit t set: the rule looks at inputs of type t.
    constexpr std::uint32_t kTypes = 0x6f5e;
    return ((kTypes >> static_cast<unsigned>(type)) & 1u) != 0;
}

}  // namespace vorelin::evaluation::rules::mongo
