// evaluate_header_input: one request header against the selected rules.
#include "core/evaluation/input_analysis/header.hpp"
#include "c_api/conversions.hpp"
#include "c_api/eval_result.hpp"
#include "c_api/export_frame.hpp"
#include "tessaryn_c.h"

namespace tessaryn_c::input_tracing::header {
namespace {

using namespace vorelin::agent_config::definitions;

// Arguments are tested in a fixed order: pointers, texts, mask, then outputs. With several bad
// arguments, the first in that order decides the message the host reads.
int32_t evaluate(const char* header_name, const char* header_value, uint64_t rules_mask,
                 bool prefer_worth_watching, uint64_t* out_count, CEvalResult** out_results) {
    // Must precede utf8_arg, which calls strlen on the pointer without testing it.
    VORELIN_ASSERT(header_name != nullptr, "!header_name.is_null()");
    VORELIN_ASSERT(header_value != nullptr, "!header_value.is_null()");
    const std::string_view name =
        conversions::utf8_arg(header_name, "Failed to convert header_name string");
    const std::string_view value =
        conversions::utf8_arg(header_value, "Failed to convert header_value string");
    // Masks 1 to 1023 pass; 0 and 1024 fail. check_header receives the raw mask, so this is where
    // it is vetted.
    conversions::rules_mask_arg(rules_mask, "Failed _evaluate_header_input");
    // Testing the outputs before the check means that no evaluation is done whose result could not
    // be delivered.
    VORELIN_ASSERT(out_count != nullptr, "!out_count.is_null()");
    VORELIN_ASSERT(out_results != nullptr, "!out_results.is_null()");
    const auto results = vorelin::evaluation::input_analysis::header::check_header(
        name, value, rules_mask, prefer_worth_watching);
    // With no findings the host gets count 0 and a null pointer; otherwise it gets an array it
    // must free. Either way the return value is 0, so findings show only in the count.
    eval_result::hand_out(results, out_count, out_results);
    return 0;
}

}  // namespace
}  // namespace tessaryn_c::input_tracing::header

extern "C" int32_t evaluate_header_input(const char* header_name, const char* header_value,
                                         uint64_t rules_mask, bool prefer_worth_watching,
                                         uint64_t* out_count, CEvalResult** out_results) {
    // Reduces the host's byte to a proper bool before the lambda uses it: 2 has a clear low bit
    // and becomes false.
    const bool prefer = tessaryn_c::conversions::flag_arg(prefer_worth_watching);
    return tessaryn_c::panic_error::frame(
        tessaryn_c::panic_error::rows::evaluate_header_input, [&] {
            return tessaryn_c::input_tracing::header::evaluate(
                header_name, header_value, rules_mask, prefer, out_count, out_results);
        });
}
