// Grouped batch evaluation: the values of one request in groups that share an input type (header
// groups as name/value pairs) in one FlatBuffers request (GroupedInputBatch); rule results as
// GroupedFinding and, when asked, per-rule timings as RuleTiming in the response
// (GroupedBatchResult).
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "batch_generated.h"
#include "core/evaluation/input_analysis/batch.hpp"

namespace vorelin::evaluation::input_analysis::batch_grouped {

inline constexpr std::string_view TARGET = "vorelin::evaluation::input_analysis::batch_grouped";

// The builder of this module and its side lists; separate from the flat batch's, so one batch
// kind may run inside the other.
struct GroupedBatchState {
    batch::ReusableBuilder builder{batch::BUILDER_INITIAL_CAPACITY, &batch::BUILDER_ALLOCATOR};
    std::vector<flatbuffers::Offset<flatbuffers::String>> ids;
    std::vector<flatbuffers::Offset<vorelin_flatbuffers_batch::GroupedFinding>> findings;
    std::vector<flatbuffers::Offset<vorelin_flatbuffers_batch::RuleTiming>> timings;
    batch::RepeatedInputs repeated;

    void clear() {
        ids.clear();
        findings.clear();
        timings.clear();
        repeated.clear();
    }

    void release_if_large() {
        batch::release_if_large(ids);
        batch::release_if_large(findings);
        batch::release_if_large(timings);
        repeated.release_if_larger(batch::KEPT_STATE_BYTES);
    }
};

inline constexpr std::string_view BUILDER_IN_USE =
    "the grouped batch builder of this thread is already in use";

using GroupedBatchLoan = batch::BuilderLoan<GroupedBatchState>;

// The timing list is reserved up front for one entry per input and rule, up to this many
// entries; a request that would need more (only a hostile one) grows it as it goes.
inline constexpr std::size_t MAX_TIMING_RESERVATION = std::size_t{1} << 20;

// Evaluates a GroupedInputBatch request with the given (borrowed, reset) builder; nothing when
// there is neither a rule result nor a timing request.
std::optional<batch::Response> check_with_builder(GroupedBatchState& state,
                                                  std::span<const std::uint8_t> request);

}  // namespace vorelin::evaluation::input_analysis::batch_grouped
