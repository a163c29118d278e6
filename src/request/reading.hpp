// A request as the reader hands it on: every value the application may read from it, labelled by
// where it came from, with what the reader could not read as one thing (ambiguity) or whole
// (limits). The values own their bytes, so a reading outlives the host's buffers.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/small_vector.hpp"

namespace vorelin::request {

// Where a value came from, numbered as the interface numbers input types.
enum class Kind : std::uint8_t {
    CookieName = 1,
    CookieValue = 2,
    HeaderValue = 4,
    JsonKey = 5,
    JsonValue = 6,
    ParameterKey = 8,
    ParameterValue = 9,
    UriPath = 10,
    MultipartName = 12,
    RawBody = 14,
};

// The limits a reading keeps to, each reported when hit.
struct Limits {
    std::uint64_t body_bytes = std::uint64_t{8} << 20;    // body bytes read
    std::uint64_t values = 262144;                        // values kept
    std::uint64_t depth = 256;                            // JSON nesting
    std::uint64_t label_bytes = std::uint64_t{16} << 20;  // full labels' bytes, all values
};

// Bits of Reading::limits_hit.
enum LimitHit : std::uint32_t {
    BODY_LIMIT = 1,    // the body was longer than read (the limit, or the host gave a prefix)
    VALUES_LIMIT = 2,  // values past the limit were not kept
    DEPTH_LIMIT = 4,   // JSON containers nested deeper were not read
    LABELS_LIMIT = 8,  // labels past the budget were shortened
};

// A value's label is three pieces: the reader's words before and after (static texts) and the
// name from the request between them (kept, repaired, shortened past the budget): `cookie `,
// `sid`, ` (decoded)`. They are joined only for the values that have findings.
struct Label {
    std::string_view head;
    std::string_view name;
    std::string_view tail;

    std::size_t size() const { return head.size() + name.size() + tail.size(); }
    std::string joined() const;
};

struct Value {
    Kind kind;
    bool repaired;          // bytes that were not UTF-8 became U+FFFD
    std::string_view text;  // valid UTF-8
    Label label;            // valid UTF-8

    // HeaderValue only: the header's name as received (repaired), which its label ends with.
    std::string_view header_name() const { return label.name; }
};

// Parts of a request as the host received them. Every text is bytes (not necessarily UTF-8).
struct Header {
    std::string_view name;
    std::string_view value;
};
struct Parts {
    std::string_view method;
    std::string_view target;  // the request target: origin form "/p?q", or absolute form
    std::span<const Header> headers;
    std::string_view body;                    // the body, or the prefix of it the host read
    std::optional<std::uint64_t> body_total;  // the body's whole length, when the host knows it
};

// Byte storage for values and labels: blocks that never move once written. Every kept text is
// followed by a NUL, so a view of it can be handed out as a C string.
class Arena {
public:
    Arena() = default;
    // Views point into the arena's own first block: it stays where it was made.
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    std::string_view keep(std::string_view bytes);
    // Appends pieces into one kept text.
    std::string_view keep(std::initializer_list<std::string_view> pieces);

private:
    char* room(std::size_t n);
    // The first block is part of the arena: a small request's values and labels need no
    // allocation of their own.
    static constexpr std::size_t INLINE_BYTES = 1024;
    char inline_[INLINE_BYTES];
    char* block_ = inline_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;
    std::size_t size_ = INLINE_BYTES;
};

struct Reading {
    // In request order; a small request's values are kept in the reading itself.
    platform::SmallVector<Value, 16> values;
    std::uint32_t limits_hit = 0;
    bool repaired = false;
    std::vector<std::string> ambiguities;  // why readers could differ, in the order found
    Arena arena;
    // Texts the reading made whole (a body transcoded into UTF-8) whose bytes values point into;
    // each string stays where it was allocated, its own bytes included.
    std::vector<std::unique_ptr<std::string>> owned;

    bool ambiguous() const { return !ambiguities.empty(); }
    bool truncated() const { return limits_hit != 0; }
};

}  // namespace vorelin::request
