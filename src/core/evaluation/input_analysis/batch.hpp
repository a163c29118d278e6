// Flat batch evaluation: many inputs in one FlatBuffers request (InputBatch), every rule result
// written as a Finding into a FlatBuffers response (BatchResult).
//
// Also home of what both batch kinds share: the per-thread reusable builder, the response block
// handed to the host, and the size guard of a response.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "batch_generated.h"
#include "core/error.hpp"
#include "core/evaluation/match_engine/pattern.hpp"
#include "platform/thread_owned.hpp"

namespace vorelin::evaluation::input_analysis::batch {

inline constexpr std::string_view TARGET = "vorelin::evaluation::input_analysis::batch";

inline constexpr std::size_t BUILDER_INITIAL_CAPACITY = 4096;

// The largest response a builder may produce; offsets inside a message are 31-bit.
inline constexpr std::uint64_t MAX_RESPONSE_SIZE = FLATBUFFERS_MAX_BUFFER_SIZE;

// A finished response in a block of exactly its size from the C allocator; the host frees it
// with free_batch_result.
struct Response {
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t[], Free> bytes;
    std::size_t size = 0;

    // Copies the finished message of `builder`. Running out of memory stops the process.
    static Response copy_of(const flatbuffers::FlatBufferBuilder& builder);
};

// Fails with "cannot grow buffer beyond 2 gigabytes" when `extra` more bytes would take the
// message past MAX_RESPONSE_SIZE. Called before each write with a generous estimate, so the
// builder itself never reaches its limit.
void ensure_room(const flatbuffers::FlatBufferBuilder& builder, std::uint64_t extra);

// Upper bound of the bytes that writing `ids` as strings plus their vector takes.
std::uint64_t ids_size_bound(const match_engine::Findings& findings);

// Upper bound of one small table (up to six fields) with its vtable and padding.
inline constexpr std::uint64_t TABLE_SIZE_BOUND = 96;

// Writes the ids of `findings` as strings and then their vector (empty when there are none).
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>> write_ids(
    flatbuffers::FlatBufferBuilder& builder, const match_engine::Findings& findings,
    std::vector<flatbuffers::Offset<flatbuffers::String>>& scratch);

// ---- the per-thread builder ----

// The builders' memory. Running out of it stops the process, as everywhere in the library; a
// failed growth must not unwind through the builder, which would be left half-grown.
class BuilderAllocator final : public flatbuffers::Allocator {
public:
    std::uint8_t* allocate(std::size_t size) override {
        auto* p = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
        if (p == nullptr) std::abort();
        return p;
    }
    void deallocate(std::uint8_t* p, std::size_t) override { std::free(p); }
};

inline BuilderAllocator BUILDER_ALLOCATOR;

// A builder and its side lists, owned by one thread and lent to one call at a time. `State` is a
// struct with a `flatbuffers::FlatBufferBuilder builder` and a `clear()` for its side lists.
template <class State>
class BuilderLoan {
public:
    // Takes this thread's builder (created on first use) and resets it: the bytes the previous
    // call wrote are zeroed, the builder is emptied, the capacity it grew to is kept.
    explicit BuilderLoan(std::string_view in_use_message) : slot_(thread_slot()) {
        if (slot_.borrowed) fail(std::string(in_use_message));
        slot_.borrowed = true;
        flatbuffers::FlatBufferBuilder& builder = slot_.state.builder;
        if (builder.GetSize() != 0) {
            std::memset(builder.GetCurrentBufferPointer(), 0, builder.GetSize());
        }
        builder.Clear();
        slot_.state.clear();
    }
    // Released at the end of the call, also when it fails.
    ~BuilderLoan() { slot_.borrowed = false; }

    BuilderLoan(const BuilderLoan&) = delete;
    BuilderLoan& operator=(const BuilderLoan&) = delete;

    State& state() { return slot_.state; }

private:
    struct Slot {
        State state;
        bool borrowed = false;
    };

    // Owned through thread-specific data rather than a C++ thread_local: a host may make its
    // first batch call from its own thread-specific-data destructor, while the thread ends, and
    // the builder must be freed with the thread even then.
    static Slot& thread_slot() {
        Slot* slot = platform::thread_owned::ThreadOwned<Slot>::get();
        if (slot == nullptr) fail("the batch builder of this thread cannot be registered");
        return *slot;
    }

    Slot& slot_;
};

// ---- the flat batch ----

struct FlatBatchState {
    flatbuffers::FlatBufferBuilder builder{BUILDER_INITIAL_CAPACITY, &BUILDER_ALLOCATOR};
    std::vector<flatbuffers::Offset<flatbuffers::String>> ids;
    std::vector<flatbuffers::Offset<vorelin_flatbuffers_batch::Finding>> findings;

    void clear() {
        ids.clear();
        findings.clear();
    }
};

inline constexpr std::string_view BUILDER_IN_USE =
    "the batch builder of this thread is already in use";

using FlatBatchLoan = BuilderLoan<FlatBatchState>;

// Evaluates an InputBatch request with this thread's builder; nothing when no rule reported.
std::optional<Response> check_input(std::span<const std::uint8_t> request);

}  // namespace vorelin::evaluation::input_analysis::batch
