// evaluate_urlencoded: every name and value of a URL-encoded body against the selected rules.
#include <iterator>

#include "c_api/conversions.hpp"
#include "c_api/eval_result.hpp"
#include "c_api/input_tracing/body_rules.hpp"
#include "c_api/panic_error.hpp"
#include "core/evaluation/input_analysis/input.hpp"
#include "tessaryn_c.h"
#include "urlencoded/urlencoded.hpp"

namespace tessaryn_c::input_tracing::urlencoded {
namespace {

using vorelin::agent_config::definitions::InputType;
namespace input = vorelin::evaluation::input_analysis::input;

// Decodes the body into a flat list of names and values, checks each entry on its own and gathers
// the findings in body order.
int32_t evaluate(const char* text, uint64_t rules_mask, bool prefer_worth_watching,
                 uint64_t* out_count, CEvalResult** out_results) {
    VORELIN_ASSERT(text != nullptr, "!input.is_null()");
    const std::string_view body = conversions::utf8_arg(text, "Failed to convert input string");
    // rule_list removes the NoSQL bit before converting, so a mask holding that rule alone becomes
    // 0 and fails, as does a mask above 1023.
    const auto rules = body_rules::rule_list(rules_mask);
    VORELIN_ASSERT(out_count != nullptr, "!out_count.is_null()");
    VORELIN_ASSERT(out_results != nullptr, "!out_results.is_null()");
    // Declared before results and alive until the function returns, so the decoded texts outlast
    // the copying into C records.
    const std::vector<std::string> entries = ::urlencoded::decode(body);
    std::vector<input::RuleResult> results;
    // The rules differ only by input type, so two prepared sets made ahead of the loop serve all
    // entries.
    const input::PreparedRules name_rules(rules, InputType::ParameterKey);
    const input::PreparedRules value_rules(rules, InputType::ParameterValue);
    // For a=1&b=2 the entries are a, 1, b, 2: indexes 0 and 2 are checked as names, 1 and 3 as
    // values.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entries alternate: name, value, name, value, ...
        auto found = input::check_input(entries[i], i % 2 == 0 ? name_rules : value_rules,
                                        prefer_worth_watching);
        // found is not used again, so its elements can be moved. One entry may add several
        // findings or none.
        results.insert(results.end(), std::make_move_iterator(found.begin()),
                       std::make_move_iterator(found.end()));
    }
    // Runs once, after the whole body, so the host receives a single array and a failure partway
    // through delivers no partial list.
    eval_result::hand_out(results, out_count, out_results);
    return 0;
}

}  // namespace
}  // namespace tessaryn_c::input_tracing::urlencoded

extern "C" int32_t evaluate_urlencoded(const char* input, uint64_t rules_mask,
                                       bool prefer_worth_watching, uint64_t* out_count,
                                       CEvalResult** out_results) {
    // Normalises the flag by its lowest bit, so 1 gives true and 2 gives false.
    const bool prefer = tessaryn_c::conversions::flag_arg(prefer_worth_watching);
    return tessaryn_c::panic_error::frame(tessaryn_c::panic_error::rows::evaluate_urlencoded, [&] {
        return tessaryn_c::input_tracing::urlencoded::evaluate(input, rules_mask, prefer, out_count,
                                                               out_results);
    });
}
