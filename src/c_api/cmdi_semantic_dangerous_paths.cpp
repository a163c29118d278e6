// does_command_contain_dangerous_path: does a command line name a sensitive system file?
#include "c_api/cmd_text.hpp"
#include "c_api/export_frame.hpp"
#include "core/evaluation/rules/cmd_injection/semantic_dangerous_path.hpp"
#include "tessaryn_c.h"

extern "C" bool does_command_contain_dangerous_path(const char* cmd_text) {
    namespace panic_error = tessaryn_c::panic_error;
    // A null or non-UTF-8 command ends in the row's failure value, false, which is also the answer
    // for a command without such a path; the stored last error is what records the failure.
    return panic_error::frame(panic_error::rows::does_command_contain_dangerous_path, [&] {
        const std::string_view command = tessaryn_c::conversions::cmd_text_arg(cmd_text);
        return vorelin::evaluation::rules::cmd_injection::semantic_dangerous_path::
            contains_dangerous_path(command);
    });
}
