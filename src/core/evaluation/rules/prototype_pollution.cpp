#include "core/evaluation/rules/prototype_pollution.hpp"

namespace vorelin::evaluation::rules::prototype_pollution {

using namespace agent_config::definitions;

RuleConfig PrototypePollution::init() const {
    return PrototypePollutionConfig{};
}

std::optional<Findings> PrototypePollution::get_matches(const RuleConfig& slot,
                                                        std::string_view input,
                                                        const InputTraits& traits) const {
    // The length (and an "r") settles most inputs.
    if (!FACTS.match_gate.admits(input.size(), traits)) return std::nullopt;
    expect_config<PrototypePollutionConfig>(slot);
    // As a JSON key, each of the three names reaches the prototype through a merge or a deep
    // assignment; as any other value only "__proto__" does. Whole input, byte for byte.
    const bool pollutes = input == "__proto__" ||
                          (traits.input_type == static_cast<std::uint8_t>(InputType::JsonKey) &&
                           (input == "prototype" || input == "constructor"));
    if (!pollutes) return std::nullopt;
    return Findings{Finding{"PROTO-POLLUTION-1", 3}};
}

}  // namespace vorelin::evaluation::rules::prototype_pollution
