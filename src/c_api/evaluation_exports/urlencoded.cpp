// evaluate_urlencoded: every name and value of a URL-encoded body against the selected rules.
#include "core/evaluation/input_analysis/urlencoded.hpp"
#include "c_api/conversions.hpp"
#include "c_api/eval_result.hpp"
#include "c_api/export_frame.hpp"
#include "core/evaluation/input_analysis/body_rules.hpp"
#include "tessaryn_c.h"

namespace tessaryn_c::input_tracing::urlencoded {
namespace {

namespace analysis = vorelin::evaluation::input_analysis;

// Works on the body as one text: it is validated whole, then split and checked inside
// check_urlencoded, which returns the findings as one list.
int32_t evaluate(const char* text, uint64_t rules_mask, bool prefer_worth_watching,
                 uint64_t* out_count, CEvalResult** out_results) {
    // The message says input because that is the parameter's name in the export; here it is called
    // text.
    VORELIN_ASSERT(text != nullptr, "!input.is_null()");
    const std::string_view body = conversions::utf8_arg(text, "Failed to convert input string");
    // From here on only body_mask is used. Passing the host's own rules_mask to the check would
    // bypass the rule selection made for bodies.
    const std::uint64_t body_mask = analysis::body_rules::rules_mask(rules_mask);
    // Both outputs are verified before the body is evaluated, since hand_out writes through them
    // without a test.
    VORELIN_ASSERT(out_count != nullptr, "!out_count.is_null()");
    VORELIN_ASSERT(out_results != nullptr, "!out_results.is_null()");
    const auto results =
        analysis::urlencoded::check_urlencoded(body, body_mask, prefer_worth_watching);
    // The host owns the array afterwards and frees it with free_eval_result; an empty list gives
    // it nothing to free.
    eval_result::hand_out(results, out_count, out_results);
    return 0;
}

}  // namespace
}  // namespace tessaryn_c::input_tracing::urlencoded

extern "C" int32_t evaluate_urlencoded(const char* input, uint64_t rules_mask,
                                       bool prefer_worth_watching, uint64_t* out_count,
                                       CEvalResult** out_results) {
    // Only the lowest bit is read, so the lambda works with a normalised copy and not with the
    // host's byte.
    const bool prefer = tessaryn_c::conversions::flag_arg(prefer_worth_watching);
    return tessaryn_c::panic_error::frame(tessaryn_c::panic_error::rows::evaluate_urlencoded, [&] {
        return tessaryn_c::input_tracing::urlencoded::evaluate(input, rules_mask, prefer, out_count,
                                                               out_results);
    });
}
