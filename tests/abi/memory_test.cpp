// Record layout and the memory exports, as a host sees them.
#include <gtest/gtest.h>

#include <cstring>

#include "tessaryn_c.h"

namespace {

TEST(Memory, RecordSizeReadsWholeAs32Or64Bits) {
    EXPECT_EQ(get_cevalresult_size(), 88u);
    // Through void(*)(): the deliberate change of return type, without the compiler's warning.
    auto as32 = reinterpret_cast<uint32_t (*)(void)>(
        reinterpret_cast<void (*)(void)>(&get_cevalresult_size));
    EXPECT_EQ(as32(), 88u);
}

TEST(Memory, FreeFunctionsIgnoreNull) {
    EXPECT_EQ(free_eval_result(nullptr), 0);
    EXPECT_EQ(free_batch_result(nullptr), 0);
    EXPECT_EQ(free_check_query_sink_result(nullptr), 0);
}

TEST(Memory, AllocateAndDeallocate) {
    void* block = _allocate(16);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, 16);
    _deallocate(block, 16);
    void* empty = _allocate(0);
    if (empty != nullptr) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(empty) % 8, 0u);
    }
    _deallocate(empty, 0);
}

}  // namespace
