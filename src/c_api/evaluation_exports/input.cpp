// evaluate_input: one value against the selected rules.
#include <cstring>

#include "c_api/conversions.hpp"
#include "c_api/eval_result.hpp"
#include "c_api/export_frame.hpp"
#include "core/evaluation/input_analysis/input.hpp"

namespace tessaryn_c::input_tracing::input {
namespace {

using namespace vorelin::agent_config::definitions;

// The value is scanned once, and the resulting traits carry its text and character classes through
// to the rules. The input type is added only after the host's number has been converted.
int32_t evaluate(const char* input, uint64_t input_type, uint64_t rules_mask,
                 bool prefer_worth_watching, uint64_t* out_count, CEvalResult** out_results) {
    VORELIN_ASSERT(input != nullptr, "!input.is_null()");
    // The rules read the value's characters anyway: reading them first tells whether the value
    // holds anything but ASCII, and only then is the UTF-8 check a second pass.
    vorelin::evaluation::rules::InputTraits traits =
        vorelin::evaluation::rules::scan_characters({input, std::strlen(input)});
    // Pure ASCII is valid UTF-8 by definition, so skipping the check loses nothing. Text with any
    // other byte must pass it before a rule sees the value.
    if (traits.has_class(vorelin::evaluation::rules::NON_ASCII)) {
        conversions::utf8_check(traits.text, "Failed to convert input string");
    }
    // The wrapper puts the export's name in front of the message, giving "Failed evaluate_input:
    // Failed to convert input_type".
    const auto type = vorelin::with_context("Failed evaluate_input", [&] {
        auto converted = input_type_from(input_type);
        if (!converted) vorelin::fail("Failed to convert input_type");
        return *converted;
    });
    // Has to come before prepared_rules, which looks its rules up by this mask.
    conversions::rules_mask_arg(rules_mask, "Failed evaluate_input");
    VORELIN_ASSERT(out_count != nullptr, "!out_count.is_null()");
    VORELIN_ASSERT(out_results != nullptr, "!out_results.is_null()");
    namespace analysis = vorelin::evaluation::input_analysis::input;
    // The scan ran before the type was known, so it is filled in here, ahead of the rules.
    traits.set_input_type(type);
    std::vector<analysis::RuleResult> results;
    // Findings are appended to results, which starts empty; if it stays empty, the host receives a
    // null array.
    analysis::check_input(traits, analysis::prepared_rules(rules_mask, type), prefer_worth_watching,
                          results);
    // Copies the findings into C records while traits and results are still alive, so the records
    // do not depend on either.
    eval_result::hand_out(results, out_count, out_results);
    return 0;
}

}  // namespace
}  // namespace tessaryn_c::input_tracing::input

extern "C" int32_t evaluate_input(const char* input, uint64_t input_type, uint64_t rules_mask,
                                  bool prefer_worth_watching, uint64_t* out_count,
                                  CEvalResult** out_results) {
    const bool prefer = tessaryn_c::conversions::flag_arg(prefer_worth_watching);
    // Any failure inside comes back as -1, with the outputs unwritten, because hand_out is the
    // last step that can touch them.
    return tessaryn_c::panic_error::frame(tessaryn_c::panic_error::rows::evaluate_input, [&] {
        return tessaryn_c::input_tracing::input::evaluate(input, input_type, rules_mask, prefer,
                                                          out_count, out_results);
    });
}
