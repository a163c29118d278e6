// The ReflectedXss rule: script injection in values an application could reflect into a page.
#pragma once

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules::reflected_xss {

inline constexpr RuleFacts FACTS = {
    .type = RuleType::ReflectedXss,
    .input_types = {InputType::JsonValue, InputType::ParameterKey, InputType::ParameterValue,
                    InputType::UriPath, InputType::UrlParameter, InputType::XmlValue},
    // The rule looks at nothing without one of the PUNCT_GROUP_3 characters. Of those, "_" alone
    // lets no row fire: every row needs a character of `also` in the input as received (one of its
    // required characters, or one that each of its keywords holds, in the case the row matches
    // it), unless "\\" or "&" let the decoders make the text anew. So the loop turns away names
    // such as "field_1" without calling the rule.
    .match_gate = {.need = {.classes = PUNCT_GROUP_3},
                   .also = {.chars = AsciiSet::of("'\"=<;(`>:\\&.[+@TICEOp"), .classes = 0}},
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
