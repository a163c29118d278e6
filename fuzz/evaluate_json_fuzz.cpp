// evaluate_json on arbitrary bodies (exercises the JSON reader end to end).
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool prefer = (data[0] & 1) != 0;
    const std::string body = fuzz_support::c_string(data + 1, size - 1);
    uint64_t count = 0;
    CEvalResult* results = nullptr;
    if (evaluate_json(body.c_str(), 1023, prefer, &count, &results) == 0) free_eval_result(results);
    fuzz_support::drain_last_error();
    return 0;
}
