// The ReflectedXss rule: script injection in values an application could reflect into a page.
#pragma once

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules::reflected_xss {

inline constexpr RuleFacts FACTS = {
    .type = RuleType::ReflectedXss,
    .input_types = {InputType::JsonValue, InputType::ParameterKey, InputType::ParameterValue,
                    InputType::UriPath, InputType::UrlParameter, InputType::XmlValue},
    // Every pattern needs one of these characters somewhere in a real attack.
    .match_gate = {.need = {.classes = PUNCT_GROUP_3}},
};

class ReflectedXss final : public Rule {
public:
    RuleConfig init() const override;
    constexpr ReflectedXss() : Rule(FACTS) {}
    std::optional<Findings> get_matches(const RuleConfig& slot, std::string_view input,
                                        const InputTraits& traits) const override;
    double score(std::span<const Finding> findings) const override;
};

// Does a short input contain one of the short attack vectors (ASCII case ignored)?
bool contains_short_vector(std::string_view input);

}  // namespace vorelin::evaluation::rules::reflected_xss
