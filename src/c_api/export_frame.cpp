/*
 * Keeps the details of a failed export until the host asks for them. handle_failure logs the
 * message and stores it in the slots of the calling thread; the two length functions tell how
 * large the buffers must be, and last_error_message copies the texts out and clears them. The host
 * therefore has to ask for the lengths first, on the thread where the call failed.
 */
#include "c_api/export_frame.hpp"

#include <cstring>

#include "core/agent_config/logging.hpp"
#include "core/last_error.hpp"
#include "tessaryn_c.h"

using vorelin::last_error::Slots;
using vorelin::last_error::TARGET;

namespace tessaryn_c::panic_error {

// Called from the catch blocks of frame, which is noexcept: an exception leaving this function
// would end the process, hence the catch-all.
void handle_failure(const std::string& message, std::string_view closing, std::string_view target) {
    try {
        // Both branches yield a new string whose life the reference extends, so text stays valid
        // to the end of the block.
        const std::string& text = message.empty() ? std::string("Panic!") : message;
        LOG_ERROR(TARGET, "Panic during execution: {}", text);
        // Stored before the closing line is logged, so trouble with that second log entry cannot
        // lose the error.
        vorelin::last_error::record_failure(text);
        if (!closing.empty()) LOG_ERROR(target, "{}", closing);
    } catch (...) {
        // Out of memory while recording a failure: the failure value still goes back.
    }
}

}  // namespace tessaryn_c::panic_error

extern "C" {

int32_t last_error_message(char* message_buffer, int32_t message_buffer_len, char* stack_buffer,
                           int32_t stack_buffer_len) {
    try {
        if (message_buffer == nullptr || stack_buffer == nullptr) {
            LOG_ERROR(TARGET, "Null pointer passed into last_error_message() as the buffer");
            return -1;
        }
        auto* slots = Slots::find();
        // Without an error nothing is written, and a trace that is present stays in its slot.
        if (slots == nullptr || !slots->error) return 0;
        // The error is consumed here, ahead of the buffer checks, so the -1 results below also
        // leave the slots empty and a repeated call returns 0.
        std::string message = std::move(*slots->error);
        slots->error.reset();
        std::string trace = slots->trace ? std::move(*slots->trace) : std::string();
        slots->trace.reset();
        if (message_buffer == stack_buffer) {
            LOG_WARN(TARGET,
                     "Duplicate buffer passed. Stack and message buffer must be two, separate "
                     "allocations");
            return -1;
        }
        // Negative lengths never fit, so nothing is written for them.
        const auto m = static_cast<int64_t>(message.size());
        const auto t = static_cast<int64_t>(trace.size());
        // Strictly less leaves room for the NUL: a message of 5 bytes needs a length of 6. Both
        // texts must fit, or neither is written.
        if (m < message_buffer_len && t < stack_buffer_len) {
            std::memcpy(message_buffer, message.data(), message.size());
            message_buffer[message.size()] = '\0';
            std::memcpy(stack_buffer, trace.data(), trace.size());
            stack_buffer[trace.size()] = '\0';
            // The returned count leaves out the NUL, so it is one less than
            // last_error_message_length gave.
            return static_cast<int32_t>(m);
        }
        LOG_WARN(TARGET, "A buffer provided for writing the last error information was too small.");
        LOG_WARN(TARGET,
                 "Buffer requires at least {} bytes for message but got {}, and {} bytes for the "
                 "stack but got {}.",
                 m + 1, message_buffer_len, t + 1, stack_buffer_len);
        return -1;
    } catch (...) {
        return -1;
    }
}

int32_t last_error_message_length(void) {
    const auto* slots = Slots::find();
    // The extra byte is for the NUL, and 0 means that there is no error. Asking does not clear the
    // slot.
    return slots != nullptr && slots->error ? static_cast<int32_t>(slots->error->size() + 1) : 0;
}

int32_t last_error_stack_length(void) {
    const auto* slots = Slots::find();
    return slots != nullptr && slots->trace ? static_cast<int32_t>(slots->trace->size() + 1) : 0;
}

}  // extern "C"
