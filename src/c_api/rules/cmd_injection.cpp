// check_cmd_injection_query: does an untrusted input break out of its token in a command line?
#include <cstdlib>

#include "c_api/cmd_text.hpp"
#include "c_api/export_frame.hpp"
#include "core/evaluation/rules/cmd_injection/cmd_injection.hpp"
#include "tessaryn_c.h"

extern "C" int32_t check_cmd_injection_query(uint32_t input_index, uint32_t input_len,
                                             const char* cmd_text, CmdiSinkResult** out_result) {
    namespace panic_error = tessaryn_c::panic_error;
    return panic_error::frame(panic_error::rows::check_cmd_injection_query, [&] {
        const std::string_view command = tessaryn_c::conversions::cmd_text_arg(cmd_text);
        VORELIN_ASSERT(out_result != nullptr, "!out_result.is_null()");
        const auto found = vorelin::evaluation::rules::cmd_injection::check_command(
            input_index, input_len, command);
        if (!found) {
            *out_result = nullptr;
            return 0;
        }
        auto* record = static_cast<CmdiSinkResult*>(std::malloc(sizeof(CmdiSinkResult)));
        if (record == nullptr) std::abort();  // out of memory is not a status the host can act on
        *record = CmdiSinkResult{found->start_index, found->end_index,
                                 found->boundary_overrun_index, found->input_boundary_index};
        *out_result = record;
        return 0;
    });
}
