// check_cmd_injection_query: both shell tokenizers on arbitrary command lines.
#include "fuzz_support.hpp"

// Takes a start and a length from the first two bytes and the command from the rest.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::string command = fuzz_support::c_string(data + 2, size - 2);
    // Reaches one past the command's size, 0 to 4 for 3 bytes, and an empty command still gives a
    // nonzero divisor.
    const uint32_t index = data[0] % (command.size() + 2);
    const uint32_t len = data[1] % (command.size() + 2);
    CmdiSinkResult* result = nullptr;
    if (check_cmd_injection_query(index, len, command.c_str(), &result) == 0) {
        free_check_query_sink_result(result);
    }
    fuzz_support::drain_last_error();
    return 0;
}
