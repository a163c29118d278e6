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
#include "core/evaluation/input_analysis/input.hpp"
#include "core/evaluation/input_analysis/rule_loop.hpp"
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
std::uint64_t ids_size_bound(std::span<const match_engine::Finding> findings);

// Upper bound of one small table (up to six fields) with its vtable and padding.
inline constexpr std::uint64_t TABLE_SIZE_BOUND = 96;

// Writes the ids of `findings` as strings and then their vector (empty when there are none).
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>> write_ids(
    flatbuffers::FlatBufferBuilder& builder, std::span<const match_engine::Finding> findings,
    std::vector<flatbuffers::Offset<flatbuffers::String>>& scratch);

// ---- inputs that share one text ----

// A request may point many vector elements at one string, or at strings that overlap in one
// region of the buffer (a string may start every four bytes, inside the one before it): a region
// that repeats with a short period holds one text at every place a string can start. Inputs with
// the same text (bytes, wherever they lie), input type and header name get the same verdicts, so
// the first of them is evaluated and the others replay its answers: every input still gets its own
// results and log lines, but a request cannot multiply the rule work by repeating offsets or by
// overlapping copies. Requests built the usual way place every string once, in order and apart;
// they are recognised by one comparison per input and pay nothing else.
//
// Overlapping strings whose texts differ (suffixes of one text, each holding the lengths of the
// shorter ones) are evaluated each on its own: a rule's verdict on a text is not a function
// of its verdicts on the pieces, so no sharing would keep every answer exact. Their cost is that
// of their lengths added up, which the verifier bounds (MAX_APPARENT_SIZE).
class RepeatedInputs {
public:
    // What was learnt about one repeated input while its first occurrence was evaluated.
    struct Record {
        std::uint32_t begin = 0;  // its stored matches: matches_[begin, end)
        std::uint32_t end = 0;
        std::uint16_t answered = 0;        // bits of the rules whose answer is stored
        std::uint16_t worth = 0;           // bits of the rules that found it worth watching
        std::uint16_t answered_worth = 0;  // bits of the rules answered by the pre-check
        std::uint16_t matched = 0;         // bits of the rules that matched (findings stored)
        std::int8_t safe = -1;             // is_safe(name, value): -1 not asked yet, 0, 1
        std::int8_t bot = -1;              // the keyed bot check: -1 not run yet, 0 no bot, 1 a bot
        bool complete = false;             // the first occurrence has run every rule
    };

    // Forgets the previous request (keeping capacity).
    void clear();

    // Registers the inputs of a request: `for_each` calls its argument with (value, name, type
    // code) for every input in order, name empty (null data) when there is none, and may stop
    // early. Positions are those of the strings in the request.
    template <class ForEach>
    void prepare(ForEach&& for_each) {
        clear();
        if (in_order(for_each)) return;
        register_each(for_each);
    }

    // As prepare, for a caller that has found for itself that the values are not in order (see
    // in_order): its own test reads the request more cheaply than one through `for_each`.
    template <class ForEach>
    void prepare_out_of_order(ForEach&& for_each) {
        clear();
        register_each(for_each);
    }

    // True when the values' strings lie apart, in increasing or decreasing order, as builders
    // place them: then no two inputs share a string or overlap, and nothing needs registering
    // (copies of one text in strings of their own cost no more than the bytes they take).
    template <class ForEach>
    static bool in_order(ForEach&& for_each) {
        StrictOrder order;
        for_each(
            [&](std::string_view value, std::string_view, std::uint64_t) { order.see(value); });
        return order.holds();
    }

    // Whether the strings seen so far lie apart, each after (or each before) the one seen last.
    // A string of a request is followed by its 0 byte: with it, two strings at different places
    // never share a byte, and a string met twice overlaps itself.
    class StrictOrder {
    public:
        void see(std::string_view value) {
            const auto at = reinterpret_cast<std::uintptr_t>(value.data());
            const std::uintptr_t end = at + value.size() + 1;
            up_ = up_ && at >= last_end_;
            down_ = down_ && end <= last_;
            last_ = at;
            last_end_ = end;
        }
        bool holds() const { return up_ || down_; }

    private:
        std::uintptr_t last_ = UINTPTR_MAX;
        std::uintptr_t last_end_ = 0;
        bool up_ = true;
        bool down_ = true;
    };

    // The record of input `index` (in registration order), or null when its text, type and
    // name occur only once.
    Record* record(std::size_t index) {
        if (index >= slot_of_.size() || slot_of_[index] < 0) return nullptr;
        return &records_[static_cast<std::size_t>(slot_of_[index])];
    }

    // Stored answers of a record.
    const match_engine::Findings* stored_matches(const Record& r, std::uint16_t rule, bool bot,
                                                 double* score) const;
    void store_matches(Record& r, std::uint16_t rule, bool bot,
                       const match_engine::Findings& findings, double score);

    // Drops memory past `bytes` kept from a large request.
    void release_if_larger(std::size_t bytes);

private:
    template <class ForEach>
    void register_each(ForEach&& for_each) {
        std::uint32_t index = 0;
        for_each([&](std::string_view value, std::string_view name, std::uint64_t code) {
            add(index++, value, name, code);
        });
    }

    // A string position (with its name and type) met before: which text it holds. Found by the
    // positions alone, so that many references to one string cost a lookup each.
    struct Entry {
        const char* value = nullptr;  // null: a free entry
        const char* name = nullptr;
        std::uint64_t code = 0;
        std::uint32_t group = 0;  // groups_[group]
    };
    // The inputs of one text, type and name, wherever their strings lie.
    struct Group {
        std::string_view value;
        std::string_view name;
        std::uint64_t code = 0;
        std::uint32_t first = 0;  // the first input of the group
        std::int32_t slot = -1;   // its record, once a second input joins
    };
    struct StoredMatch {
        std::uint16_t rule = 0;
        bool bot = false;
        double score = 0.0;
        match_engine::Findings findings;
    };

    void add(std::uint32_t index, std::string_view value, std::string_view name,
             std::uint64_t code);
    // The group of a text (a new one, first `index`, when none holds it); -1 when it cannot be
    // looked up within the probe bound (the input is then evaluated on its own).
    std::int64_t group_of_text(std::uint32_t index, std::string_view value, std::string_view name,
                               std::uint64_t code);
    void join(std::uint32_t group, std::uint32_t index);
    void grow();
    void grow_texts();

    std::vector<Entry> table_;  // positions: open addressing, at most half full
    std::size_t used_ = 0;
    std::vector<std::uint32_t> texts_;  // texts: group + 1 (0 free), at most half full
    std::vector<Group> groups_;
    std::vector<std::int32_t> slot_of_;  // per input: its record, or -1
    std::vector<Record> records_;
    std::vector<StoredMatch> matches_;
};

// One input's answers through its record: asked for before running a check, stored after the
// first occurrence ran it. Inputs without a record (the usual case) run every check themselves
// and hand the loop no answers at all.
class InputMemo final : public rule_loop::RepeatedAnswers {
public:
    InputMemo(RepeatedInputs& repeated, RepeatedInputs::Record* record)
        : repeated_(repeated), record_(record) {}

    // The record holds every answer: its later occurrences need no character summary.
    bool complete() const { return record_ != nullptr && record_->complete; }
    void mark_complete() {
        if (record_ != nullptr) record_->complete = true;
    }

    // What the rule loop is handed: null for an input the request does not repeat.
    rule_loop::RepeatedAnswers* answers() { return record_ != nullptr ? this : nullptr; }

    std::optional<input::RememberedVerdict> verdict(RuleType rule) const override;
    void keep_verdict(RuleType rule, const input::RememberedVerdict& verdict) override;
    std::optional<bool> safe() const override;
    void keep_safe(bool safe) override;
    std::optional<const match_engine::Findings*> bot() const override;
    void keep_bot(const match_engine::Findings* bots) override;

private:
    RepeatedInputs& repeated_;
    RepeatedInputs::Record* record_;
};

// ---- the per-thread builder ----

// Per-thread state larger than this after a call is given back: one huge request must not leave
// its thread holding the memory it needed.
inline constexpr std::size_t KEPT_STATE_BYTES = std::size_t{4} << 20;

// The builder of a batch module; its capacity can be read.
class ReusableBuilder : public flatbuffers::FlatBufferBuilder {
public:
    using flatbuffers::FlatBufferBuilder::FlatBufferBuilder;
    std::size_t capacity() const { return buf_.capacity(); }
};

// Gives a vector's memory back when it holds more than KEPT_STATE_BYTES.
template <class T>
void release_if_large(std::vector<T>& v) {
    if (v.capacity() * sizeof(T) > KEPT_STATE_BYTES) std::vector<T>().swap(v);
}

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

    // Growth in place where the C allocator can (large blocks are remapped, not copied): the old
    // and the new block are then never both resident, which halves the peak of a huge response.
    std::uint8_t* reallocate_downward(std::uint8_t* old_p, std::size_t old_size,
                                      std::size_t new_size, std::size_t in_use_back,
                                      std::size_t in_use_front) override {
        (void)in_use_front;  // the front part stays where it is
        auto* p = static_cast<std::uint8_t*>(std::realloc(old_p, new_size));
        if (p == nullptr) std::abort();
        std::memmove(p + new_size - in_use_back, p + old_size - in_use_back, in_use_back);
        return p;
    }
};

inline BuilderAllocator BUILDER_ALLOCATOR;

// A builder and its side lists, owned by one thread and lent to one call at a time. `State` is a
// struct with a `ReusableBuilder builder`, a `clear()` for its side lists and a
// `release_if_large()` that gives back side lists that grew large.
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
    // Released at the end of the call (the response is a copy by then), also when it fails; a
    // builder or side list that grew large for this call gives its memory back.
    ~BuilderLoan() {
        State& state = slot_.state;
        if (state.builder.capacity() > KEPT_STATE_BYTES) state.builder.Reset();
        state.release_if_large();
        slot_.borrowed = false;
    }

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
    ReusableBuilder builder{BUILDER_INITIAL_CAPACITY, &BUILDER_ALLOCATOR};
    std::vector<flatbuffers::Offset<flatbuffers::String>> ids;
    std::vector<flatbuffers::Offset<vorelin_flatbuffers_batch::Finding>> findings;
    RepeatedInputs repeated;

    void clear() {
        ids.clear();
        findings.clear();
        repeated.clear();
    }

    void release_if_large() {
        batch::release_if_large(ids);
        batch::release_if_large(findings);
        repeated.release_if_larger(KEPT_STATE_BYTES);
    }
};

inline constexpr std::string_view BUILDER_IN_USE =
    "the batch builder of this thread is already in use";

using FlatBatchLoan = BuilderLoan<FlatBatchState>;

// Evaluates an InputBatch request with this thread's builder; nothing when no rule reported.
std::optional<Response> check_input(std::span<const std::uint8_t> request);

}  // namespace vorelin::evaluation::input_analysis::batch
