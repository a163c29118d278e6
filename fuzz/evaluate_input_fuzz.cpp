// evaluate_input with the input type, rules mask and flag taken from the first bytes.
#include "fuzz_support.hpp"

// Evaluates the text after three leading bytes and inspects the results before freeing them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint64_t type = data[0] % 16;
    // High byte first: 4 and 210 make 1234, which wraps to 134.
    const uint64_t mask = ((uint64_t(data[1]) << 8) | data[2]) % 1100;
    const bool prefer = (data[0] & 0x80) != 0;
    const std::string input = fuzz_support::c_string(data + 3, size - 3);
    uint64_t count = 0;
    CEvalResult* results = nullptr;
    if (evaluate_input(input.c_str(), type, mask, prefer, &count, &results) == 0) {
        for (uint64_t i = 0; i < count; ++i) {
            // Byte 63 must be zero in each result, so the text ends there at the latest.
            if (results[i].matches[63] != 0) std::abort();
        }
        free_eval_result(results);
    }
    fuzz_support::drain_last_error();
    return 0;
}
