// What the tests that drive the shared library read after a failed call: the calling thread's
// last error, through the public header only.
#pragma once

#include <cstdint>
#include <string>

#include "tessaryn_c.h"

// The thread's last error message, read whole and consumed; empty when there is none. When the
// length functions and the read disagree, a marker text that no expected message equals.
inline std::string take_error() {
    const int32_t m = last_error_message_length();
    if (m == 0) return {};
    const int32_t s = last_error_stack_length();
    std::string message(static_cast<size_t>(m), '\0');
    std::string stack(static_cast<size_t>(s > 0 ? s : 1), '\0');
    const int32_t n = last_error_message(message.data(), m, stack.data(), s > 0 ? s : 1);
    if (n != m - 1) return "<last_error_message returned " + std::to_string(n) + ">";
    message.resize(static_cast<size_t>(n));
    return message;
}
