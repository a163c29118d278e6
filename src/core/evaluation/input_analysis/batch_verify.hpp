// Verification of batch requests before any field is read.
//
// The standard FlatBuffers verifier answers yes or no. Hosts need to know what is wrong with a
// rejected request, and the verifier checks neither UTF-8 nor the alignment of 8-byte vector
// elements nor how much data a request makes us look at (shared sub-objects can make a small
// buffer read as a huge one). So a request passes only when the standard verifier accepts it and
// our own walk over the schema does too. The walk visits every present field of every reachable
// table and every string of every vector, in field order, and stops at the first problem with its
// kind, its position or range, and the trail of fields that led there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorelin::evaluation::input_analysis::batch_verify {

// Limits of a request.
inline constexpr std::uint32_t MAX_DEPTH = 64;
inline constexpr std::uint32_t MAX_TABLES = 1'000'000;
inline constexpr std::uint64_t MAX_APPARENT_SIZE = std::uint64_t{1} << 31;

enum class ErrorKind : std::uint8_t {
    RangeOutOfBounds,   // a range lies (partly) outside the buffer
    OffsetOutOfBounds,  // an unsigned offset is zero, negative as signed, or leaves the buffer
    SignedOffsetOutOfBounds,  // a table's vtable offset points outside the buffer
    Unaligned,                // a value is not aligned to its size
    MissingNulTerminator,     // a string is not followed by a 0 byte
    InvalidUtf8,              // a string is not valid UTF-8
    TooManyTables,            // more than MAX_TABLES table visits
    ApparentSizeTooLarge,     // the visited ranges add up to more than MAX_APPARENT_SIZE bytes
    DepthLimitReached,        // tables nested deeper than MAX_DEPTH
};

struct VerifyError {
    ErrorKind kind = ErrorKind::RangeOutOfBounds;
    std::uint64_t begin = 0;  // the offending position, or the start of the offending range
    std::uint64_t end = 0;    // end of the offending range (exclusive), where the kind has one
    std::int64_t offset = 0;  // the offset value, for the two offset kinds
    std::uint64_t buffer_size = 0;
    std::string_view value_kind;  // what was misaligned, for example "uint32 offset"
    std::string detail;           // the UTF-8 error, for InvalidUtf8
    std::string trace;            // for example "input_groups[2].inputs[5]"; empty: the root table

    // "<kind>: <what, where>, in <trace>"
    std::string describe() const;
};

// The two request roots.
enum class Root : std::uint8_t { InputBatch, GroupedInputBatch };

std::string_view root_name(Root root);

// Our walk over a request: the first problem in visiting order, or nothing.
std::optional<VerifyError> walk(std::span<const std::uint8_t> bytes, Root root);

// Verifies a request; fails with "Failed to verify the <Root> request: <description>" otherwise.
void verify(std::span<const std::uint8_t> bytes, Root root);

// The request bytes at an 8-byte aligned address, so that the generated readers never read a
// misaligned scalar. The host's buffer is used in place when it is aligned (the usual case) and
// copied once otherwise.
class AlignedRequest {
public:
    explicit AlignedRequest(std::span<const std::uint8_t> bytes);
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    std::unique_ptr<std::uint64_t[]> copy_;
    std::span<const std::uint8_t> bytes_;
};

}  // namespace vorelin::evaluation::input_analysis::batch_verify
