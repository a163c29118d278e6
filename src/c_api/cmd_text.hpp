// The command-line argument shared by the command exports.
#pragma once

#include <string_view>

#include "c_api/conversions.hpp"
#include "core/error.hpp"

namespace tessaryn_c::conversions {

// The NUL-terminated UTF-8 command at `cmd_text`; a null pointer or bytes that are not UTF-8 fail.
inline std::string_view cmd_text_arg(const char* cmd_text) {
    if (cmd_text == nullptr) vorelin::fail("cmd_text was null");
    return utf8_arg(cmd_text, "Failed to convert cmd_text string");
}

}  // namespace tessaryn_c::conversions
