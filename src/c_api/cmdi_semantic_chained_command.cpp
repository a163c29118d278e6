// get_index_of_chained_command: where does a command line first chain another command?
#include "c_api/cmd_text.hpp"
#include "c_api/export_frame.hpp"
#include "core/evaluation/rules/cmd_injection/semantic_chained_command.hpp"
#include "tessaryn_c.h"

extern "C" int64_t get_index_of_chained_command(const char* cmd_text) {
    namespace panic_error = tessaryn_c::panic_error;
    // The lambda names its return type because its body mixes an int64_t with the int literal -1,
    // and frame needs the row's type back.
    return panic_error::frame(panic_error::rows::get_index_of_chained_command, [&]() -> int64_t {
        const std::string_view command = tessaryn_c::conversions::cmd_text_arg(cmd_text);
        const auto index =
            vorelin::evaluation::rules::cmd_injection::semantic_chained_command::index_of_chaining(
                command);
        // An index of 0 is a real hit at the very start. -1 means no chaining, and is also the
        // row's failure value.
        return index ? static_cast<int64_t>(*index) : -1;
    });
}
