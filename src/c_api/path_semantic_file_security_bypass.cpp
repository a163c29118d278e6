// does_file_path_bypass_security: does a file path defeat file-access checks?
#include "c_api/conversions.hpp"
#include "c_api/export_frame.hpp"
#include "core/evaluation/rules/path_traversal/semantic_file_security_bypass.hpp"
#include "tessaryn_c.h"

extern "C" bool does_file_path_bypass_security(const char* path_text, bool is_custom_code) {
    // Any non-zero byte counts as true, whatever the host put in the flag.
    const bool custom = tessaryn_c::conversions::any_byte_arg(is_custom_code);
    return tessaryn_c::panic_error::frame(
        tessaryn_c::panic_error::rows::does_file_path_bypass_security, [&] {
            if (path_text == nullptr) vorelin::fail("path_text was null");
            const std::string_view path =
                tessaryn_c::conversions::utf8_arg(path_text, "Failed to convert path_text string");
            return vorelin::evaluation::rules::path_traversal::semantic_file_security_bypass::
                is_dangerous_path(path, custom);
        });
}
