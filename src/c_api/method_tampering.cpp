// is_method_tampering: is the request method outside the known HTTP and WebDAV methods?
#include "core/evaluation/rules/method_tampering.hpp"
#include "c_api/conversions.hpp"
#include "c_api/export_frame.hpp"
#include "tessaryn_c.h"

extern "C" bool is_method_tampering(const char* method) {
    return tessaryn_c::panic_error::frame(tessaryn_c::panic_error::rows::is_method_tampering, [&] {
        if (method == nullptr) vorelin::fail("input was null");
        const std::string_view text =
            tessaryn_c::conversions::utf8_arg(method, "Failed to convert method string");
        return vorelin::evaluation::rules::method_tampering::is_method_tampering(text);
    });
}
