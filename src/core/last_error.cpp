/*
 * Logs the failure text first, then overwrites the slot if Slots::get() yields one; the trace is
 * moved there, so logging it later would read a moved-from string.
 */
#include "core/last_error.hpp"

#include "core/agent_config/logging.hpp"
#include "platform/stack_trace.hpp"

namespace vorelin::last_error {

void capture_trace() {
    std::string trace = platform::stack_trace::capture();
    LOG_ERROR(TARGET, "Setting LAST_TRACE: {}", trace);
    if (LastErrorSlots* slots = Slots::get()) slots->trace = std::move(trace);
}

void record_failure(const std::string& message) {
    LOG_ERROR(TARGET, "Setting LAST_ERROR: {}", message);
    if (LastErrorSlots* slots = Slots::get()) slots->error = message;
}

}  // namespace vorelin::last_error
