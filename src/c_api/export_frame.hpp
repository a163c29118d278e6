// The export frame: every framed export runs its body through `frame`, which turns any failure
// into the export's failure value, logs it and stores it as the calling thread's last error.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tessaryn_c::panic_error {

// Logs "Panic during execution: ...", records the failure and logs the row's closing message.
void handle_failure(const std::string& message, std::string_view closing, std::string_view target);

// One row of the frame table: what the export returns on failure and how it says goodbye.
template <class R>
struct FrameRow {
    // Sent back by `frame` after any handler has run. Its type also fixes the return type of
    // `frame`, so a body's result must convert to it.
    R failure_value;
    std::string_view closing_message;  // empty: none
    // The first three rows below leave this empty as well as the closing message.
    std::string_view log_target;
};

// The frame table.
namespace rows {
inline constexpr FrameRow<std::int32_t> init{-1, {}, {}};
inline constexpr FrameRow<std::int32_t> init_with_options{-1, {}, {}};
inline constexpr FrameRow<std::int32_t> change_log_settings{-1, {}, {}};
// Five rows close with this same text, from here down to evaluate_header_input; only the log
// target tells their failures apart.
inline constexpr FrameRow<std::int32_t> evaluate_input{
    -1, "Unexpected error during 'evaluate_input'", "tessaryn_c::input_tracing::input"};
inline constexpr FrameRow<std::int32_t> evaluate_input_batch{
    -1, "Unexpected error during 'evaluate_input'", "tessaryn_c::input_tracing::batch"};
inline constexpr FrameRow<std::int32_t> evaluate_grouped_batch{
    -1, "Unexpected error during 'evaluate_grouped_batch'", "tessaryn_c::input_tracing::batch"};
inline constexpr FrameRow<std::int32_t> evaluate_json{
    -1, "Unexpected error during 'evaluate_input'", "tessaryn_c::input_tracing::json"};
inline constexpr FrameRow<std::int32_t> evaluate_urlencoded{
    -1, "Unexpected error during 'evaluate_input'", "tessaryn_c::input_tracing::urlencoded"};
inline constexpr FrameRow<std::int32_t> evaluate_header_input{
    -1, "Unexpected error during 'evaluate_input'", "tessaryn_c::input_tracing::header"};
inline constexpr FrameRow<std::int32_t> check_sql_injection_query{
    -1, "Unexpected error during 'check_sql_injection_query'", "tessaryn_c::rules::sql_injection"};
inline constexpr FrameRow<std::int32_t> check_cmd_injection_query{
    -1, "Unexpected error during 'check_cmd_injection_query'", "tessaryn_c::rules::cmd_injection"};
inline constexpr FrameRow<std::int32_t> check_html_injection_query{
    -1, "Unexpected error during 'check_html_injection_query'", "tessaryn_c::rules::reflected_xss"};
// The body's result passes through R, so the 64-bit row keeps a large index whole; a 32-bit row
// would narrow it.
inline constexpr FrameRow<std::int64_t> get_index_of_chained_command{
    -1, "Unexpected error during 'get_index_of_chained_command'",
    "tessaryn_c::cmdi_semantic_chained_command"};
// In the bool rows a failure returns false, the same value as an ordinary "no". The return value
// alone cannot tell the two apart; the stored last error can.
inline constexpr FrameRow<bool> does_command_contain_dangerous_path{
    false, "Unexpected error during 'does_command_contain_dangerous_path'",
    "tessaryn_c::cmdi_semantic_dangerous_paths"};
inline constexpr FrameRow<bool> does_file_path_bypass_security{
    false, "Unexpected error during 'does_file_path_bypass_security'",
    "tessaryn_c::path_semantic_file_security_bypass"};
inline constexpr FrameRow<bool> is_method_tampering{
    false, "Unexpected error during 'is_method_tampering'", "tessaryn_c::method_tampering"};
inline constexpr FrameRow<std::int32_t> evaluate_request{
    -1, "Unexpected error during 'evaluate_request'", "tessaryn_c::input_tracing::request"};
inline constexpr FrameRow<std::int32_t> check_request_sql_query{
    -1, "Unexpected error during 'check_request_sql_query'", "tessaryn_c::rules::request_sinks"};
inline constexpr FrameRow<std::int32_t> check_request_cmd_query{
    -1, "Unexpected error during 'check_request_cmd_query'", "tessaryn_c::rules::request_sinks"};
inline constexpr FrameRow<std::int32_t> check_request_html_query{
    -1, "Unexpected error during 'check_request_html_query'", "tessaryn_c::rules::request_sinks"};
}  // namespace rows

// Nothing thrown by the body leaves this function, so no C++ exception reaches the C caller. Being
// noexcept, it ends the process if a handler itself throws, for instance when building the message
// runs out of memory.
template <class R, class Body>
R frame(const FrameRow<R>& row, Body&& body) noexcept {
    try {
        // A normal return goes straight to the caller: a body that returns -1 by itself logs
        // nothing and records no failure.
        return body();
    } catch (const vorelin::Error& e) {
        // Must stay ahead of the std::exception handler, which would take these errors first if
        // their type derives from it.
        handle_failure(e.message(), row.closing_message, row.log_target);
    } catch (const std::exception& e) {
        // An exception with an empty text is reported as "Panic!", so the logged message is never
        // blank.
        handle_failure(e.what()[0] != '\0' ? e.what() : "Panic!", row.closing_message,
                       row.log_target);
    } catch (...) {
        // A thrown object of some other type offers no text to read, hence the fixed message.
        handle_failure("Panic!", row.closing_message, row.log_target);
    }
    // Reached only after a handler. Whatever the body wrote through the host's pointers before it
    // threw stays written.
    return row.failure_value;
}

}  // namespace tessaryn_c::panic_error
