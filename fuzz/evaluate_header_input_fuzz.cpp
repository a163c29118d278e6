// evaluate_header_input: the first byte splits name from value.
#include "fuzz_support.hpp"

// Evaluates a name and value under mask 1023, with the first byte's top bit as the flag.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Stays within 1 to size - 1: size 5 and first byte 6 give 3, so two bytes each.
    const size_t split = 1 + data[0] % (size - 1);
    const std::string name = fuzz_support::c_string(data + 1, split - 1);
    const std::string value = fuzz_support::c_string(data + split, size - split);
    uint64_t count = 0;
    CEvalResult* results = nullptr;
    if (evaluate_header_input(name.c_str(), value.c_str(), 1023, (data[0] & 0x80) != 0, &count,
                              &results) == 0) {
        free_eval_result(results);
    }
    fuzz_support::drain_last_error();
    return 0;
}
