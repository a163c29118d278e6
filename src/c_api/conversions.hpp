// Argument conversions shared by the exports.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/utf8.hpp"

namespace tessaryn_c::conversions {

// The NUL-terminated text at `ptr` (not null) as UTF-8; otherwise fails with
// "<failure_context>: <description of the UTF-8 error>".
inline std::string_view utf8_arg(const char* ptr, std::string_view failure_context) {
    std::string_view text(ptr, std::strlen(ptr));
    if (auto error = platform::utf8::validate(text)) {
        vorelin::fail(std::string(failure_context) + ": " + error->describe());
    }
    return text;
}

}  // namespace tessaryn_c::conversions
