// The semantic checks: chained commands, dangerous paths, file-path bypass, method tampering.
#include "fuzz_support.hpp"

// Runs one of four checks on the text after the first byte; only the chained-command index is
// verified, the other answers being discarded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text = fuzz_support::c_string(data + 1, size - 1);
    // The low two bits choose, so 0x82 selects case 2 with its flag set.
    switch (data[0] % 4) {
        case 0: {
            const int64_t index = get_index_of_chained_command(text.c_str());
            // Accepts -1 and offsets up to the byte length inclusive.
            if (index < -1 || index > static_cast<int64_t>(text.size())) std::abort();
            break;
        }
        case 1:
            (void)does_command_contain_dangerous_path(text.c_str());
            break;
        case 2:
            (void)does_file_path_bypass_security(text.c_str(), (data[0] & 0x80) != 0);
            break;
        default:
            (void)is_method_tampering(text.c_str());
            break;
    }
    fuzz_support::drain_last_error();
    return 0;
}
