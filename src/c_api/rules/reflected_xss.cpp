// check_html_injection_query: does the untrusted part of an HTML text break out of its token?
#include <cstdlib>

#include "c_api/conversions.hpp"
#include "c_api/export_frame.hpp"
#include "core/evaluation/rules/reflected_xss/html_sink.hpp"
#include "tessaryn_c.h"

namespace tessaryn_c::rules::reflected_xss {
namespace {

namespace html_sink = vorelin::evaluation::rules::reflected_xss::html_sink;

int32_t check(uint32_t input_index, uint32_t input_len, const char* html,
              HtmlSinkResult** out_result) {
    if (html == nullptr) vorelin::fail("html was null");
    const std::string_view text = conversions::utf8_arg(html, "Failed to convert html string");
    VORELIN_ASSERT(out_result != nullptr, "!out_result.is_null()");
    const auto found = html_sink::check_html(text, input_index, input_len);
    if (!found) {
        *out_result = nullptr;
        return 0;
    }
    // A record the host owns; out of memory is not a status the host could act on.
    auto* record = static_cast<HtmlSinkResult*>(std::malloc(sizeof(HtmlSinkResult)));
    if (record == nullptr) std::abort();
    *record = HtmlSinkResult{found->start_index, found->end_index, found->boundary_overrun_index,
                             found->input_boundary_index};
    *out_result = record;
    return 0;
}

}  // namespace
}  // namespace tessaryn_c::rules::reflected_xss

extern "C" int32_t check_html_injection_query(uint32_t input_index, uint32_t input_len,
                                              const char* html, HtmlSinkResult** out_result) {
    return tessaryn_c::panic_error::frame(tessaryn_c::panic_error::rows::check_html_injection_query,
                                          [&] {
                                              return tessaryn_c::rules::reflected_xss::check(
                                                  input_index, input_len, html, out_result);
                                          });
}
