// Shared helpers of the fuzz targets: NUL-terminated copies, valid UTF-8 views and the last-error
// drain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"
#include "tessaryn_c.h"

namespace fuzz_support {

// The bytes as a C string (cut at the first NUL, as a host's C string would be).
inline std::string c_string(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size).c_str();
}

// The longest valid UTF-8 prefix of the bytes: the internal modules take text the exports have
// already checked, so feeding them anything else would only find faults no caller can reach.
inline std::string_view utf8_prefix(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto error = vorelin::platform::utf8::validate(bytes);
    return error ? bytes.substr(0, error->valid_up_to) : bytes;
}

// Stops the run (and leaves a reproducer) when an invariant of the code under test fails.
inline void check(bool condition) {
    if (!condition) std::abort();
}

// Reads and discards the thread's last error, checking the length functions agree.
inline void drain_last_error() {
    const int32_t m = last_error_message_length();
    const int32_t s = last_error_stack_length();
    if (m == 0) return;
    std::string message(static_cast<size_t>(m), '\0');
    std::string stack(static_cast<size_t>(s > 0 ? s : 1), '\0');
    const int32_t written = last_error_message(message.data(), m, stack.data(), s > 0 ? s : 1);
    if (written != m - 1) std::abort();
}

}  // namespace fuzz_support
