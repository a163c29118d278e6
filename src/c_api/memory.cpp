// The memory exports: record size, the one free function under three names, raw blocks.
#include <cstdlib>

#include "tessaryn_c.h"

namespace {

int32_t release(void* ptr) {
    std::free(ptr);  // null is ignored
    return 0;
}

}  // namespace

extern "C" {

// Returned as 64 bits so that 88 reads back whole as a 32- or a 64-bit integer.
uint64_t get_cevalresult_size(void) {
    return sizeof(CEvalResult);
}

int32_t free_eval_result(void* ptr) {
    return release(ptr);
}
int32_t free_batch_result(void* ptr) {
    return release(ptr);
}
int32_t free_check_query_sink_result(void* ptr) {
    return release(ptr);
}

void* _allocate(uint32_t size) {
    if (size == 0) return std::aligned_alloc(8, 0);
    return std::malloc(size);
}

void _deallocate(void* ptr, size_t /*size*/) {
    std::free(ptr);
}

}  // extern "C"
