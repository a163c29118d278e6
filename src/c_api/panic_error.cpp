/*
 * Holds a thread's latest failure message and stack trace until the host collects them. The two
 * are stored by separate functions, and one call to last_error_message takes both and empties the
 * store. Since the storage is thread-local, a host thread sees only its own failures, and a later
 * failure replaces a message that was not collected.
 */
#include "c_api/panic_error.hpp"

#include <cstring>
#include <optional>

#include "core/agent_config/logging.hpp"
#include "platform/stack_trace.hpp"
#include "tessaryn_c.h"

namespace tessaryn_c::panic_error {
namespace {

// An empty optional means no failure is waiting, which differs from a failure with an empty text.
thread_local std::optional<std::string> LAST_ERROR;
thread_local std::optional<std::string> LAST_TRACE;

}  // namespace

// Sets the trace alone. The message comes from record_failure, so for a moment a thread can hold
// one without the other.
void capture_trace() {
    std::string trace = platform::stack_trace::capture();
    LOG_ERROR(TARGET, "Setting LAST_TRACE: {}", trace);
    // Moved only after logging, because the local string's content cannot be relied on once it is
    // moved.
    LAST_TRACE = std::move(trace);
}

// Leaves LAST_TRACE alone, so a trace captured earlier stays paired with this message.
void record_failure(const std::string& message) {
    LOG_ERROR(TARGET, "Setting LAST_ERROR: {}", message);
    LAST_ERROR = message;
}

// Lets no exception out, so a caller can go on to return its failure value even when logging or
// storing runs out of memory.
void handle_failure(const std::string& message, std::string_view closing,
                    std::string_view target) {
    try {
        // An empty message is replaced so that the stored error has readable text.
        const std::string& text = message.empty() ? std::string("Panic!") : message;
        LOG_ERROR(TARGET, "Panic during execution: {}", text);
        // Comes before the closing message, so the error is already stored if that log call
        // throws.
        record_failure(text);
        if (!closing.empty()) LOG_ERROR(target, "{}", closing);
    } catch (...) {
        // Out of memory while recording a failure: the failure value still goes back.
    }
}

}  // namespace tessaryn_c::panic_error

using tessaryn_c::panic_error::LAST_ERROR;
using tessaryn_c::panic_error::LAST_TRACE;
using tessaryn_c::panic_error::TARGET;

extern "C" {

int32_t last_error_message(char* message_buffer, int32_t message_buffer_len, char* stack_buffer,
                           int32_t stack_buffer_len) {
    // These functions are called from C, which cannot handle a C++ exception, so allocation or
    // logging trouble becomes -1.
    try {
        if (message_buffer == nullptr || stack_buffer == nullptr) {
            LOG_ERROR(TARGET, "Null pointer passed into last_error_message() as the buffer");
            return -1;
        }
        // 0 means nothing to report: the buffers stay untouched, and so does a trace held without
        // a message.
        if (!LAST_ERROR) return 0;
        std::string message = std::move(*LAST_ERROR);
        // Moving from the string leaves the optional engaged, so reset is needed to make the next
        // call see no error.
        LAST_ERROR.reset();
        std::string trace = LAST_TRACE ? std::move(*LAST_TRACE) : std::string();
        LAST_TRACE.reset();
        // Tested after both optionals are emptied, so passing one buffer twice also uses up the
        // error.
        if (message_buffer == stack_buffer) {
            LOG_WARN(TARGET,
                     "Duplicate buffer passed. Stack and message buffer must be two, separate "
                     "allocations");
            return -1;
        }
        // Negative lengths never fit, so nothing is written for them.
        const auto m = static_cast<int64_t>(message.size());
        const auto t = static_cast<int64_t>(trace.size());
        // With a message of 10 bytes and no trace, lengths of 11 and 1 are the smallest that pass,
        // as each text needs its NUL.
        if (m < message_buffer_len && t < stack_buffer_len) {
            std::memcpy(message_buffer, message.data(), message.size());
            message_buffer[message.size()] = '\0';
            std::memcpy(stack_buffer, trace.data(), trace.size());
            stack_buffer[trace.size()] = '\0';
            // Reports the message bytes without the NUL; the size of the trace has to come from
            // last_error_stack_length beforehand.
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

// Gives the buffer size to allocate, so an empty stored message would yield 1 and 0 is left to
// mean no error.
int32_t last_error_message_length(void) {
    return LAST_ERROR ? static_cast<int32_t>(LAST_ERROR->size() + 1) : 0;
}

// Can be 0 while a message is waiting; last_error_message still writes a lone NUL then, so the
// stack buffer needs at least one byte.
int32_t last_error_stack_length(void) {
    return LAST_TRACE ? static_cast<int32_t>(LAST_TRACE->size() + 1) : 0;
}

}  // extern "C"
