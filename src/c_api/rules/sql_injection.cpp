// check_sql_injection_query: does the untrusted part of an SQL query break out of its token?
#include <cstdlib>

#include "c_api/conversions.hpp"
#include "c_api/export_frame.hpp"
#include "core/evaluation/rules/sql_injection/sink_check.hpp"
#include "tessaryn_c.h"

namespace tessaryn_c::rules::sql_injection {
namespace {

namespace sqli = vorelin::evaluation::rules::sql_injection;

// A record the host owns and releases with free_check_query_sink_result. Running out of memory
// here is not a failure the host could act on: the process stops.
SqliSinkResult* hand_out(const sqli::SinkBreakout& breakout) {
    auto* record = static_cast<SqliSinkResult*>(std::malloc(sizeof(SqliSinkResult)));
    if (record == nullptr) std::abort();
    record->start_index = breakout.start_index;
    record->end_index = breakout.end_index;
    record->boundary_overrun_index = breakout.boundary_overrun_index;
    record->input_boundary_index = breakout.input_boundary_index;
    return record;
}

int32_t check(uint32_t input_index, uint32_t input_len, uint32_t db_type, const char* sql_query,
              SqliSinkResult** out_result) {
    if (sql_query == nullptr) vorelin::fail("sql_query was null");
    const std::string_view query =
        conversions::utf8_arg(sql_query, "Failed to convert sql_query string");
    VORELIN_ASSERT(out_result != nullptr, "!out_result.is_null()");
    const auto result = sqli::check_sql_query(query, input_index, input_len,
                                              sqli::tokenizer::db_type_from(db_type));
    *out_result = result ? hand_out(*result) : nullptr;
    return 0;
}

}  // namespace
}  // namespace tessaryn_c::rules::sql_injection

extern "C" int32_t check_sql_injection_query(uint32_t input_index, uint32_t input_len,
                                             uint32_t db_type, const char* sql_query,
                                             SqliSinkResult** out_result) {
    return tessaryn_c::panic_error::frame(
        tessaryn_c::panic_error::rows::check_sql_injection_query, [&] {
            return tessaryn_c::rules::sql_injection::check(input_index, input_len, db_type,
                                                           sql_query, out_result);
        });
}
