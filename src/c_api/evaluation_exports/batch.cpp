// evaluate_input_batch and evaluate_grouped_batch: FlatBuffers requests in, FlatBuffers responses
// out, in blocks the host frees with free_batch_result.
#include "core/evaluation/input_analysis/batch.hpp"
#include "c_api/export_frame.hpp"
#include "core/evaluation/input_analysis/batch_grouped.hpp"
#include "tessaryn_c.h"

namespace tessaryn_c::input_tracing::batch {
namespace {

namespace core_batch = vorelin::evaluation::input_analysis::batch;
namespace core_grouped = vorelin::evaluation::input_analysis::batch_grouped;

// Runs before either evaluator touches the request, so a bad argument fails the call with both
// outputs still unwritten. An empty buffer is refused here rather than treated as a request
// without results.
void check_arguments(const uint8_t* buffer, uint32_t buffer_size, const int32_t* out_size,
                     uint8_t* const* out) {
    VORELIN_ASSERT(buffer != nullptr, "!buffer.is_null()");
    VORELIN_ASSERT(buffer_size != 0, "buffer_size != 0");
    VORELIN_ASSERT(out_size != nullptr, "!out_size.is_null()");
    VORELIN_ASSERT(out != nullptr, "!out.is_null()");
}

// No response: size 0 and a null pointer. Otherwise the block passes to the host.
int32_t hand_out(std::optional<core_batch::Response> response, int32_t* out_size, uint8_t** out) {
    // This is the one place that writes the outputs, and it runs after the evaluation has
    // finished. A failure during evaluation therefore leaves the host's variables as they were.
    if (!response) {
        *out_size = 0;
        *out = nullptr;
        // Having no response is still a success, so the host has to look at the pointer or the
        // size as well as at the return code.
        return 0;
    }
    *out_size = static_cast<int32_t>(response->size);
    *out = response->bytes.release();
    // release() has given up ownership by now, so the block lives on after response is destroyed
    // and stays allocated until the host frees it.
    return 0;
}

// The flat path needs no shared builder: the request goes straight from the argument checks to
// check_input.
int32_t evaluate_flat(const uint8_t* buffer, uint32_t buffer_size, int32_t* out_size,
                      uint8_t** out) {
    check_arguments(buffer, buffer_size, out_size, out);
    return hand_out(core_batch::check_input({buffer, buffer_size}), out_size, out);
}

int32_t evaluate_grouped(const uint8_t* buffer, uint32_t buffer_size, int32_t* out_size,
                         uint8_t** out) {
    check_arguments(buffer, buffer_size, out_size, out);
    // The loan is a named local so that it lasts through both the check and the hand-over; a
    // temporary would end before the state is used. It is taken after the argument checks, so a
    // rejected call never borrows the builder.
    core_grouped::GroupedBatchLoan loan(core_grouped::BUILDER_IN_USE);
    return hand_out(core_grouped::check_with_builder(loan.state(), {buffer, buffer_size}), out_size,
                    out);
}

}  // namespace
}  // namespace tessaryn_c::input_tracing::batch

extern "C" int32_t evaluate_input_batch(const uint8_t* buffer, uint32_t buffer_size,
                                        int32_t* out_size, uint8_t** out) {
    return tessaryn_c::panic_error::frame(tessaryn_c::panic_error::rows::evaluate_input_batch, [&] {
        return tessaryn_c::input_tracing::batch::evaluate_flat(buffer, buffer_size, out_size, out);
    });
}

extern "C" int32_t evaluate_grouped_batch(const uint8_t* buffer, uint32_t buffer_size,
                                          int32_t* out_size, uint8_t** out) {
    // The lambda captures by reference, which is sound because frame runs it before returning.
    return tessaryn_c::panic_error::frame(
        tessaryn_c::panic_error::rows::evaluate_grouped_batch, [&] {
            return tessaryn_c::input_tracing::batch::evaluate_grouped(buffer, buffer_size, out_size,
                                                                      out);
        });
}
