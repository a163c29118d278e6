// Both batch exports on arbitrary bytes (the first byte chooses the export).
#include "fuzz_support.hpp"

// Passes what follows the first byte to the grouped export when that byte is odd, otherwise to the
// flat one. The result is freed only on status 0, while the last error is drained either way.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t* request = data + 1;
    const uint32_t request_size = static_cast<uint32_t>(size - 1);
    int32_t out_size = 0;
    uint8_t* out = nullptr;
    const int32_t status = (data[0] & 1) != 0
                               ? evaluate_grouped_batch(request, request_size, &out_size, &out)
                               : evaluate_input_batch(request, request_size, &out_size, &out);
    if (status == 0) free_batch_result(out);
    fuzz_support::drain_last_error();
    return 0;
}
