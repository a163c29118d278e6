// check_request_sql_query, check_request_cmd_query and check_request_html_query: the sink checks
// of a request, asked of every value of the request at once.
#include <cstdlib>
#include <cstring>

#include "c_api/conversions.hpp"
#include "c_api/export_frame.hpp"
#include "c_api/request/request_handle.hpp"

namespace tessaryn_c::rules::request_sinks {
namespace {

namespace sinks = vorelin::evaluation::input_analysis::request_sinks;
namespace sqli = vorelin::evaluation::rules::sql_injection;

// One block for the record and its label, so that one free releases both and the record does not
// depend on the handle. Running out of memory here stops the process, as for the other records.
TessarynRequestSinkResult* hand_out(const TessarynRequest& request, const sinks::SinkHit& hit) {
    // The hit carries only a position, so it must come from a check run on this same request:
    // another request's index would pick the wrong value or run past the list.
    const vorelin::request::Value& v = request.reading.values[hit.value_index];
    const vorelin::request::Label& l = v.label;
    const std::size_t n = l.size();
    // The size is the struct, the label's n bytes and one for the terminator: a label of 8 bytes
    // needs sizeof plus 9.
    auto* record = static_cast<TessarynRequestSinkResult*>(
        std::malloc(sizeof(TessarynRequestSinkResult) + n + 1));
    if (record == nullptr) std::abort();
    // The first byte after the struct; characters need no alignment, so no padding is needed
    // between the two.
    char* label = reinterpret_cast<char*>(record + 1);
    char* w = label;
    // The pieces are joined without separators, and l.size() must equal the sum of their lengths
    // or the copy leaves the block. With lengths 2, 5 and 1, w ends at label + 8, where the
    // terminator goes.
    for (const std::string_view piece : {l.head, l.name, l.tail}) {
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!piece.empty()) std::memcpy(w, piece.data(), piece.size());
        w += piece.size();
    }
    *w = '\0';
    *record = TessarynRequestSinkResult{hit.start_index,
                                        hit.end_index,
                                        hit.boundary_overrun_index,
                                        hit.input_boundary_index,
                                        hit.value_index,
                                        static_cast<uint64_t>(v.kind),
                                        label,
                                        n};
    // The label pointer leads into this same block, so it dies with the record, and a plain copy
    // of the struct still points here. The stored length n leaves out the terminator.
    return record;
}

// Arguments are tested in a fixed order, request, text, encoding, then out_result, so with several
// bad ones the first decides the failure. The caller's pointer is written only after the scan has
// finished.
int32_t check_sql(const TessarynRequest* request, uint32_t db_type, const char* sql_query,
                  TessarynRequestSinkResult** out_result) {
    VORELIN_ASSERT(request != nullptr, "!request.is_null()");
    if (sql_query == nullptr) vorelin::fail("sql_query was null");
    const std::string_view query =
        conversions::utf8_arg(sql_query, "Failed to convert sql_query string");
    VORELIN_ASSERT(out_result != nullptr, "!out_result.is_null()");
    const auto hit =
        sinks::check_sql(request->value_index(), query, sqli::tokenizer::db_type_from(db_type));
    *out_result = hit ? hand_out(*request, *hit) : nullptr;
    // Zero means the check ran, not that nothing was found: a hit shows only as a non-null
    // *out_result.
    return 0;
}

int32_t check_cmd(const TessarynRequest* request, const char* cmd_text,
                  TessarynRequestSinkResult** out_result) {
    VORELIN_ASSERT(request != nullptr, "!request.is_null()");
    if (cmd_text == nullptr) vorelin::fail("cmd_text was null");
    const std::string_view command =
        conversions::utf8_arg(cmd_text, "Failed to convert cmd_text string");
    // Tested before the scan because the result is stored in either case, null when there is no
    // hit.
    VORELIN_ASSERT(out_result != nullptr, "!out_result.is_null()");
    const auto hit = sinks::check_command(request->value_index(), command);
    *out_result = hit ? hand_out(*request, *hit) : nullptr;
    return 0;
}

int32_t check_html(const TessarynRequest* request, const char* html,
                   TessarynRequestSinkResult** out_result) {
    VORELIN_ASSERT(request != nullptr, "!request.is_null()");
    if (html == nullptr) vorelin::fail("html was null");
    const std::string_view text = conversions::utf8_arg(html, "Failed to convert html string");
    VORELIN_ASSERT(out_result != nullptr, "!out_result.is_null()");
    // Unlike the SQL and command checks, this one searches markup_value_index(). Its hits still go
    // through hand_out, so their value_index must also count positions in reading.values.
    const auto hit = sinks::check_html(request->markup_value_index(), text);
    *out_result = hit ? hand_out(*request, *hit) : nullptr;
    return 0;
}

}  // namespace
}  // namespace tessaryn_c::rules::request_sinks

extern "C" int32_t check_request_sql_query(const TessarynRequest* request, uint32_t db_type,
                                           const char* sql_query,
                                           TessarynRequestSinkResult** out_result) {
    // The argument checks run inside the lambda, so a null argument fails within the frame and not
    // ahead of it.
    return tessaryn_c::panic_error::frame(tessaryn_c::panic_error::rows::check_request_sql_query,
                                          [&] {
                                              return tessaryn_c::rules::request_sinks::check_sql(
                                                  request, db_type, sql_query, out_result);
                                          });
}

extern "C" int32_t check_request_cmd_query(const TessarynRequest* request, const char* cmd_text,
                                           TessarynRequestSinkResult** out_result) {
    return tessaryn_c::panic_error::frame(
        tessaryn_c::panic_error::rows::check_request_cmd_query,
        [&] { return tessaryn_c::rules::request_sinks::check_cmd(request, cmd_text, out_result); });
}

extern "C" int32_t check_request_html_query(const TessarynRequest* request, const char* html,
                                            TessarynRequestSinkResult** out_result) {
    // The row must be the one named after this export; the three wrappers otherwise differ only in
    // the check they call.
    return tessaryn_c::panic_error::frame(
        tessaryn_c::panic_error::rows::check_request_html_query,
        [&] { return tessaryn_c::rules::request_sinks::check_html(request, html, out_result); });
}
