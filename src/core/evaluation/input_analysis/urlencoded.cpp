/*
 * Decodes a URL-encoded body once, then runs each decoded name and value through the rules
 * prepared for its input type, gathering everything in one result list.
 */
#include "core/evaluation/input_analysis/urlencoded.hpp"

#include "urlencoded/urlencoded.hpp"

namespace vorelin::evaluation::input_analysis::urlencoded {

std::vector<input::RuleResult> check_urlencoded(std::string_view body, std::uint64_t rules_mask,
                                                bool prefer_worth_watching) {
    const ::vorelin::urlencoded::Entries entries = ::vorelin::urlencoded::decode_entries(body);
    std::vector<input::RuleResult> results;
    const input::PreparedRules& name_rules =
        input::prepared_rules(rules_mask, InputType::ParameterKey);
    const input::PreparedRules& value_rules =
        input::prepared_rules(rules_mask, InputType::ParameterValue);
    // For entries a, 1, b, 2, indexes 0 and 2 take the name rules, 1 and 3 the value rules; no
    // entries gives an empty result.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entries alternate: name, value, name, value, ...
        const input::PreparedRules& rules = i % 2 == 0 ? name_rules : value_rules;
        rules::InputTraits traits = rules::scan_characters(entries[i]);
        // The scan is given only the text, so the type is set here, before the check reads the
        // traits.
        traits.set_input_type(rules.type());
        input::check_input(traits, rules, prefer_worth_watching, results);
    }
    return results;
}

}  // namespace vorelin::evaluation::input_analysis::urlencoded
