#include "core/evaluation/input_analysis/batch_verify.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "batch_generated.h"
#include "core/error.hpp"
#include "platform/keyed_hash.hpp"
#include "platform/utf8.hpp"

namespace vorelin::evaluation::input_analysis::batch_verify {

// FlatBuffers stores scalars in little-endian order and load() copies them without swapping bytes,
// so a big-endian host would get wrong offsets and lengths.
static_assert(std::endian::native == std::endian::little,
              "the walk reads FlatBuffers scalars in place");

namespace fbs = vorelin_flatbuffers_batch;

std::string_view root_name(Root root) {
    return root == Root::InputBatch ? "InputBatch" : "GroupedInputBatch";
}

// Each case prints only the members that the failing check filled in, as the others still hold
// their defaults. The trace is appended for every kind.
std::string VerifyError::describe() const {
    std::string text;
    switch (kind) {
        case ErrorKind::RangeOutOfBounds:
            text =
                fmt::format("range out of bounds: bytes {}..{} lie outside the buffer of {} bytes",
                            begin, end, buffer_size);
            break;
        case ErrorKind::OffsetOutOfBounds:
            text = fmt::format(
                "offset out of bounds: the offset {} at position {} does not point forward into "
                "the buffer of {} bytes",
                offset, begin, buffer_size);
            break;
        case ErrorKind::SignedOffsetOutOfBounds:
            text = fmt::format(
                "signed offset out of bounds: the vtable offset {} of the table at position {} "
                "points outside the buffer of {} bytes",
                offset, begin, buffer_size);
            break;
        case ErrorKind::Unaligned:
            text = fmt::format("misaligned value: the {} at position {} is not aligned to its size",
                               value_kind, begin);
            break;
        case ErrorKind::MissingNulTerminator:
            text = fmt::format(
                "missing NUL terminator: the string at bytes {}..{} is not followed by a 0 byte",
                begin, end);
            break;
        case ErrorKind::InvalidUtf8:
            text = fmt::format("invalid UTF-8: the string at bytes {}..{}: {}", begin, end, detail);
            break;
        case ErrorKind::TooManyTables:
            text = fmt::format("too many tables: more than {}", MAX_TABLES);
            break;
        case ErrorKind::ApparentSizeTooLarge:
            text = fmt::format("apparent size too large: more than {} bytes", MAX_APPARENT_SIZE);
            break;
        case ErrorKind::DepthLimitReached:
            text = fmt::format("depth limit reached: tables nested deeper than {}", MAX_DEPTH);
            break;
    }
    text += trace.empty() ? ", in the root table" : ", in " + trace;
    return text;
}

namespace {

// A field or an element index on the way from the root to the value being checked.
struct Segment {
    std::string_view field;  // empty for an index
    std::uint64_t index = 0;
};

// Positions of the strings found valid so far. A request may point any number of offsets at one
// string; only the first visit needs to decode it. Open addressing under a keyed hash, with a
// bounded probe sequence: a position that finds no room is simply decoded again when revisited.
class PositionSet {
public:
    bool contains(std::uint64_t pos) const {
        if (slots_.empty()) return false;
        // The size starts at 64 and doubles, so it stays a power of two and the mask wraps the
        // probe index: with 64 slots, index 70 lands on slot 6.
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = slot_of(pos);
        for (std::size_t probe = 0; probe < kMaxProbes; ++probe, ++i) {
            const std::uint64_t at = slots_[i & mask];
            if (at == pos) return true;
            // Entries are never removed, so a free slot ends the search: place() would have used
            // it before going further.
            if (at == 0) return false;
        }
        return false;
    }

    void insert(std::uint64_t pos) {
        // Keeps the table at most half full: with 64 slots the 33rd entry gives 66 > 64 and
        // doubles it. An empty table gives 2 > 0, so place() never runs without slots.
        if (2 * (used_ + 1) > slots_.size()) grow();
        if (place(pos)) ++used_;
    }

private:
    static constexpr std::size_t kMaxProbes = 16;

    static std::size_t slot_of(std::uint64_t pos) {
        return static_cast<std::size_t>(platform::keyed_hash::hash(pos, 0));
    }

    bool place(std::uint64_t pos) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = slot_of(pos);
        for (std::size_t probe = 0; probe < kMaxProbes; ++probe, ++i) {
            std::uint64_t& at = slots_[i & mask];
            if (at == 0) {
                at = pos;
                return true;
            }
            if (at == pos) return false;
        }
        // All probed slots hold other positions. The position is left out and not counted in
        // used_, which costs only a second decoding later.
        return false;
    }

    void grow() {
        // The larger zeroed array is built as `old` and swapped in, so that afterwards `old` holds
        // the previous entries to be placed again.
        std::vector<std::uint64_t> old(std::max<std::size_t>(64, 2 * slots_.size()));
        old.swap(slots_);
        // Counted afresh, because an entry may find no room within its probes in the new array and
        // drop out.
        used_ = 0;
        for (std::uint64_t pos : old) {
            if (pos != 0 && place(pos)) ++used_;
        }
    }

    std::vector<std::uint64_t> slots_;  // 0: free (no string starts at position 0)
    std::size_t used_ = 0;
};

// Strings shorter than this are decoded at every visit: that costs about as much as a lookup.
constexpr std::uint32_t kRememberedLength = 256;

class Walker {
public:
    // Keeps only a pointer and a size, so the caller's bytes must outlive the walker.
    explicit Walker(std::span<const std::uint8_t> bytes) : buf_(bytes.data()), n_(bytes.size()) {}

    std::optional<VerifyError> run(Root root) {
        std::uint64_t table = 0;
        // The root offset sits at position 0. An empty buffer already fails here, with bytes 0..4
        // reported outside a buffer of 0 bytes.
        if (!deref(0, table)) return std::move(error_);
        if (root == Root::InputBatch) {
            input_batch(table);
        } else {
            grouped_input_batch(table);
        }
        // The results of the two root walks can be ignored, since a false from them always comes
        // with error_ set.
        return std::move(error_);
    }

private:
    // Filled by enter_table(), which has checked the whole vtable range before field() reads from
    // it.
    struct Table {
        std::uint64_t pos = 0;
        std::uint64_t vtable = 0;
        std::uint16_t vtable_len = 0;
    };

    // ---- the schema ----

    bool input_batch(std::uint64_t pos) {
        Table t;
        if (!enter_table(pos, t)) return false;
        // The order of this chain decides which of several problems is reported. Absent fields
        // pass.
        const bool ok =
            field_vector_of_strings(t, fbs::InputBatch::VT_INPUT_VALUES, "input_values") &&
            field_vector_of_strings(t, fbs::InputBatch::VT_INPUT_KEYS, "input_keys") &&
            field_vector_of_u64(t, fbs::InputBatch::VT_INPUT_TYPES, "input_types") &&
            field_scalar(t, fbs::InputBatch::VT_RULES, 8, "rules") &&
            field_scalar(t, fbs::InputBatch::VT_EVAL_OPTIONS, 8, "eval_options");
        // A failed table leaves depth_ raised, which does no harm because the walk ends with the
        // first error.
        return ok && leave_table();
    }

    bool grouped_input_batch(std::uint64_t pos) {
        Table t;
        if (!enter_table(pos, t)) return false;
        bool ok = field_scalar(t, fbs::GroupedInputBatch::VT_RULES, 8, "rules") &&
                  field_scalar(t, fbs::GroupedInputBatch::VT_EVAL_OPTIONS, 8, "eval_options");
        if (ok) {
            push_field("input_groups");
            std::uint64_t vec = 0;
            std::uint32_t len = 0;
            const std::uint64_t at = field(t, fbs::GroupedInputBatch::VT_INPUT_GROUPS);
            if (at != 0) {
                ok = deref(at, vec) && vector(vec, 4, "uint32 offset", len);
                for (std::uint32_t i = 0; ok && i < len; ++i) {
                    push_index(i);
                    std::uint64_t group = 0;
                    // Elements start after the 4-byte length, so element 2 has its slot at vec +
                    // 12. The offset found there counts from the slot itself, not from the vector.
                    ok = deref(vec + 4 + std::uint64_t{4} * i, group) && input_group(group);
                    pop();
                }
            }
            pop();
        }
        ok = ok && field_scalar(t, fbs::GroupedInputBatch::VT_TIMING, 1, "timing");
        return ok && leave_table();
    }

    bool input_group(std::uint64_t pos) {
        Table t;
        if (!enter_table(pos, t)) return false;
        const bool ok = field_scalar(t, fbs::InputGroup::VT_INPUT_TYPE, 8, "input_type") &&
                        field_vector_of_strings(t, fbs::InputGroup::VT_INPUTS, "inputs");
        return ok && leave_table();
    }

    // ---- fields ----

    // Position of a present field, 0 when absent (the vtable range is already checked).
    std::uint64_t field(const Table& t, std::uint16_t voffset) const {
        // A vtable may end before this entry, as when the writer knew fewer fields: with length 8
        // the entries at 4 and 6 exist, and voffset 8 is absent because 10 > 8.
        if (std::uint32_t{voffset} + 2 > t.vtable_len) return 0;
        const std::uint16_t at = load<std::uint16_t>(t.vtable + voffset);
        // The entry counts from the start of the table. A table lies past the root offset, so a
        // present field never yields position 0.
        return at == 0 ? 0 : t.pos + at;
    }

    bool field_scalar(const Table& t, std::uint16_t voffset, std::size_t size,
                      std::string_view name) {
        const std::uint64_t at = field(t, voffset);
        if (at == 0) return true;
        // Aligned, inside the buffer and within the apparent size: accounted without a trail.
        if (at % size == 0 && at <= n_ && size <= n_ - at && apparent_ + size <= MAX_APPARENT_SIZE)
            [[likely]] {
            apparent_ += size;
            return true;
        }
        return field_scalar_failed(at, size, name);
    }

    // The checks of field_scalar again, in their order, for a field that fails one: they find and
    // describe the problem.
    [[gnu::noinline, gnu::cold]] bool field_scalar_failed(std::uint64_t at, std::size_t size,
                                                          std::string_view name) {
        push_field(name);
        const bool ok = aligned(at, size, size == 1 ? "bool" : "64-bit scalar") &&
                        in_bounds(at, size) && account(size);
        pop();
        return ok;
    }

    bool field_vector_of_strings(const Table& t, std::uint16_t voffset, std::string_view name) {
        const std::uint64_t at = field(t, voffset);
        if (at == 0) return true;
        push_field(name);
        std::uint64_t vec = 0;
        std::uint32_t len = 0;
        bool ok = deref(at, vec) && vector(vec, 4, "uint32 offset", len);
        ok = ok && strings(vec, len);
        pop();
        return ok;
    }

    // The elements of a vector of strings whose offsets are already checked: runs of plain
    // strings, each element that is not one through the general steps.
    bool strings(std::uint64_t vec, std::uint32_t len) {
        std::uint32_t i = 0;
        while (i < len) {
            // When every element left may add the most a plain string adds without passing the
            // apparent-size limit, the run need not compare against it element by element.
            const bool roomy =
                apparent_ + std::uint64_t{len - i} * (4 + kRememberedLength) <= MAX_APPARENT_SIZE;
            i = roomy ? plain_run<true>(vec, i, len) : plain_run<false>(vec, i, len);
            if (i == len) break;
            push_index(i);
            std::uint64_t str = 0;
            const bool ok = deref(vec + 4 + std::uint64_t{4} * i, str) && string(str);
            pop();
            if (!ok) return false;
            ++i;
        }
        return true;
    }

    // The first element from `i` on that is not a plain string, or `len`. The walker's state is
    // read into locals for the run and written back after it.
    template <bool Roomy>
    std::uint32_t plain_run(std::uint64_t vec, std::uint32_t i, std::uint32_t len) {
        const std::uint8_t* const buf = buf_;
        const std::uint64_t n = n_;
        std::uint64_t apparent = apparent_;
        for (; i < len; ++i) {
            if (!plain_string<Roomy>(buf, n, vec + 4 + std::uint64_t{4} * i, apparent))
                [[unlikely]] {
                break;
            }
        }
        apparent_ = apparent;
        return i;
    }

    // The common case of a vector element, in one pass: the offset at `slot` (inside a vector
    // already checked) leads to a well-formed string that needs no further look. Yes means the
    // element is verified and accounted exactly as deref() and string() would; no leaves every
    // state untouched, and those two then run to find and describe the problem.
    // `Roomy`: the caller made sure the string cannot take the apparent size past its limit.
    template <bool Roomy>
    [[gnu::always_inline]] static bool plain_string(const std::uint8_t* buf, std::uint64_t n,
                                                    std::uint64_t slot, std::uint64_t& apparent) {
        const auto offset = load_at<std::uint32_t>(buf + slot);
        const std::uint64_t pos = slot + offset;
        if (offset - 1 > 0x7ffffffeu || pos % 4 != 0) return false;
#if defined(__SSE2__)
        // The length and sixteen bytes after it inside the buffer: one test for both reads.
        if (pos + 20 <= n) [[likely]] {
            const auto len = load_at<std::uint32_t>(buf + pos);
            const std::uint64_t end = pos + 4 + len;
            if (len >= kRememberedLength || end >= n || buf[end] != 0) return false;
            if (!Roomy && apparent + 4 + len + 1 > MAX_APPARENT_SIZE) return false;
            const std::uint8_t* p = buf + pos + 4;
            const bool ascii = len <= 16 ? ascii_block(p, len) : ascii_blocks(p, len);
            if (!ascii && !platform::utf8::is_valid(
                              std::string_view(reinterpret_cast<const char*>(p), len))) {
                return false;
            }
            apparent += 4 + std::uint64_t{len} + 1;
            return true;
        }
#endif
        if (pos + 4 > n) return false;
        const auto len = load_at<std::uint32_t>(buf + pos);
        const std::uint64_t end = pos + 4 + len;
        if (end >= n || buf[end] != 0 || len >= kRememberedLength) return false;
        if (!Roomy && apparent + 4 + len + 1 > MAX_APPARENT_SIZE) return false;
        if (!ascii_at(buf, n, pos + 4, len)) {
            const std::string_view text(reinterpret_cast<const char*>(buf + pos + 4), len);
            if (!platform::utf8::is_valid(text)) return false;
        }
        apparent += 4 + std::uint64_t{len} + 1;
        return true;
    }

    // Whether the `len` bytes at `begin` (inside the buffer of `n` bytes) are all below 128.
    // Sixteen bytes are read at a time, the bytes after a short text included, when the buffer
    // holds them: most strings of a request are shorter than that and take a single load.
    [[gnu::always_inline]] static bool ascii_at(const std::uint8_t* buf, std::uint64_t n,
                                                std::uint64_t begin, std::uint32_t len) {
        const std::uint8_t* p = buf + begin;
#if defined(__SSE2__)
        if (begin + 16 <= n) return len <= 16 ? ascii_block(p, len) : ascii_blocks(p, len);
#else
        (void)n;
#endif
        return platform::utf8::is_ascii(std::string_view(reinterpret_cast<const char*>(p), len));
    }

#if defined(__SSE2__)
    // The first `len` (at most 16) of the sixteen bytes at `p`.
    [[gnu::always_inline]] static bool ascii_block(const std::uint8_t* p, std::uint32_t len) {
        const auto block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(block));
        return (high & ((std::uint32_t{1} << len) - 1)) == 0;
    }

    // `len` (more than 16) bytes at `p`: blocks from the start, the last one ending where the
    // text ends.
    static bool ascii_blocks(const std::uint8_t* p, std::uint32_t len) {
        __m128i any = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + len - 16));
        for (std::uint32_t i = 0; i + 16 < len; i += 16) {
            any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        }
        return _mm_movemask_epi8(any) == 0;
    }
#endif

    bool field_vector_of_u64(const Table& t, std::uint16_t voffset, std::string_view name) {
        const std::uint64_t at = field(t, voffset);
        if (at == 0) return true;
        push_field(name);
        std::uint64_t vec = 0;
        std::uint32_t len = 0;
        // The elements need no visit of their own, since any 8 bytes form a valid integer. Their
        // alignment is that of the first one: a vector at position 12 has its elements at 16.
        const bool ok = deref(at, vec) && vector(vec, 8, "64-bit vector element", len);
        pop();
        return ok;
    }

    // ---- building blocks ----

    bool enter_table(std::uint64_t pos, Table& t) {
        // The usual table: within the limits, its vtable offset and vtable aligned and inside the
        // buffer, the apparent size not reached. Anything else takes the checks one by one.
        if (depth_ < MAX_DEPTH && tables_ < MAX_TABLES && pos % 4 == 0 && pos <= n_ &&
            4 <= n_ - pos) [[likely]] {
            const std::int64_t vtable = static_cast<std::int64_t>(pos) - load<std::int32_t>(pos);
            if (vtable >= 0 && static_cast<std::uint64_t>(vtable) + 2 <= n_ && vtable % 2 == 0)
                [[likely]] {
                const auto v = static_cast<std::uint64_t>(vtable);
                const std::uint16_t vtable_len = load<std::uint16_t>(v);
                if (vtable_len % 2 == 0 && vtable_len <= n_ - v &&
                    apparent_ + 4 + vtable_len <= MAX_APPARENT_SIZE) [[likely]] {
                    ++depth_;
                    ++tables_;
                    t.pos = pos;
                    t.vtable = v;
                    t.vtable_len = vtable_len;
                    apparent_ += 4 + std::uint64_t{vtable_len};
                    return true;
                }
            }
        }
        return enter_table_checked(pos, t);
    }

    [[gnu::noinline, gnu::cold]] bool enter_table_checked(std::uint64_t pos, Table& t) {
        ++depth_;
        ++tables_;
        if (depth_ > MAX_DEPTH) return fail(ErrorKind::DepthLimitReached);
        if (tables_ > MAX_TABLES) return fail(ErrorKind::TooManyTables);
        if (!aligned(pos, 4, "int32 vtable offset") || !in_bounds(pos, 4)) return false;
        const auto soffset = load<std::int32_t>(pos);
        const std::int64_t vtable = static_cast<std::int64_t>(pos) - soffset;
        if (vtable < 0 || static_cast<std::uint64_t>(vtable) >= n_) {
            VerifyError& e = fail_with(ErrorKind::SignedOffsetOutOfBounds);
            e.begin = pos;
            e.offset = soffset;
            return false;
        }
        t.pos = pos;
        t.vtable = static_cast<std::uint64_t>(vtable);
        if (!aligned(t.vtable, 2, "uint16 vtable size") || !in_bounds(t.vtable, 2)) return false;
        t.vtable_len = load<std::uint16_t>(t.vtable);
        // An odd vtable length leaves its last entry misaligned.
        if (!aligned(t.vtable + t.vtable_len, 2, "end of the vtable")) return false;
        return in_bounds(t.vtable, t.vtable_len) && account(4 + std::uint64_t{t.vtable_len});
    }

    bool leave_table() {
        --depth_;
        return true;
    }

    // Follows the uint32 offset stored at `pos`.
    bool deref(std::uint64_t pos, std::uint64_t& target) {
        if (pos % 4 == 0 && pos <= n_ && 4 <= n_ - pos) [[likely]] {
            const auto offset = load<std::uint32_t>(pos);
            if (offset - 1 <= 0x7ffffffeu && pos + offset < n_) [[likely]] {
                target = pos + offset;
                return true;
            }
        }
        return deref_checked(pos, target);
    }

    [[gnu::noinline, gnu::cold]] bool deref_checked(std::uint64_t pos, std::uint64_t& target) {
        if (!aligned(pos, 4, "uint32 offset") || !in_bounds(pos, 4)) return false;
        const auto offset = load<std::uint32_t>(pos);
        if (offset == 0 || offset > 0x7fffffffu || pos + offset >= n_) {
            VerifyError& e = fail_with(ErrorKind::OffsetOutOfBounds);
            e.begin = pos;
            e.offset = offset;
            return false;
        }
        target = pos + offset;
        return true;
    }

    // A vector's length and its elements' range.
    bool vector(std::uint64_t pos, std::size_t elem_size, std::string_view elem_kind,
                std::uint32_t& len) {
        if (pos % 4 == 0 && pos <= n_ && 4 <= n_ - pos) [[likely]] {
            const std::uint32_t n = load<std::uint32_t>(pos);
            const std::uint64_t bytes = std::uint64_t{n} * elem_size;
            if ((n == 0 || (pos + 4) % elem_size == 0) && bytes <= n_ - pos - 4 &&
                apparent_ + 4 + bytes <= MAX_APPARENT_SIZE) [[likely]] {
                len = n;
                apparent_ += 4 + bytes;
                return true;
            }
        }
        return vector_checked(pos, elem_size, elem_kind, len);
    }

    [[gnu::noinline, gnu::cold]] bool vector_checked(std::uint64_t pos, std::size_t elem_size,
                                                     std::string_view elem_kind,
                                                     std::uint32_t& len) {
        if (!aligned(pos, 4, "uint32 vector length") || !in_bounds(pos, 4)) return false;
        len = load<std::uint32_t>(pos);
        const std::uint64_t bytes = std::uint64_t{len} * elem_size;
        // An empty vector has no element to misalign (and builders do not align it).
        return (len == 0 || aligned(pos + 4, elem_size, elem_kind)) && in_bounds(pos + 4, bytes) &&
               account(4 + bytes);
    }

    bool string(std::uint64_t pos) {
        std::uint32_t len = 0;
        if (!vector(pos, 1, "byte", len)) return false;
        const std::uint64_t begin = pos + 4;
        const std::uint64_t end = begin + len;
        // vector() accepts text that ends exactly at the buffer's end, so `end` is compared first,
        // before the byte there is read.
        if (end >= n_ || buf_[end] != 0) {
            VerifyError& e = fail_with(ErrorKind::MissingNulTerminator);
            e.begin = begin;
            e.end = end;
            return false;
        }
        // A long string reached again through another offset was read already: its length still
        // counts towards the apparent size, but its bytes are not decoded again.
        const bool long_string = len >= kRememberedLength;
        // The 1 is the terminator; vector() has already accounted for the length field and the
        // text.
        if (long_string && valid_strings_.contains(begin)) return account(1);
        const std::string_view text(reinterpret_cast<const char*>(buf_ + begin), len);
        if (auto utf8_error = platform::utf8::validate(text)) {
            VerifyError& e = fail_with(ErrorKind::InvalidUtf8);
            e.begin = begin;
            e.end = end;
            e.detail = utf8_error->describe();
            return false;
        }
        // Remembered only after the text proved valid. `begin` is at least 4, so it never equals
        // the 0 that marks a free slot.
        if (long_string) valid_strings_.insert(begin);
        return account(1);
    }

    // Tests the position relative to the buffer's start, not the address in memory; AlignedRequest
    // takes care of the address.
    bool aligned(std::uint64_t pos, std::size_t align, std::string_view what) {
        if (align <= 1 || pos % align == 0) return true;
        VerifyError& e = fail_with(ErrorKind::Unaligned);
        e.begin = pos;
        e.value_kind = what;
        return false;
    }

    bool in_bounds(std::uint64_t pos, std::uint64_t len) {
        // Subtracting avoids a wrapping pos + len. In a buffer of 100 bytes, 4 bytes at 98 fail
        // because only 2 remain, while an empty range at 100 passes.
        if (pos <= n_ && len <= n_ - pos) return true;
        VerifyError& e = fail_with(ErrorKind::RangeOutOfBounds);
        e.begin = pos;
        e.end = pos + len;
        return false;
    }

    // Every verified range counts towards the apparent size, each time it is reached.
    bool account(std::uint64_t len) {
        apparent_ += len;
        // Bounds the work when data is shared: a string of 2^20 bytes counts 2^20 + 5 per visit,
        // so 2048 offsets to it exceed the limit of 2^31.
        if (apparent_ > MAX_APPARENT_SIZE) return fail(ErrorKind::ApparentSizeTooLarge);
        return true;
    }

    template <class T>
    T load(std::uint64_t pos) const {
        return load_at<T>(buf_ + pos);
    }

    template <class T>
    static T load_at(const std::uint8_t* p) {
        T value;
        std::memcpy(&value, p, sizeof value);
        return value;
    }

    bool fail(ErrorKind kind) {
        fail_with(kind);
        return false;
    }

    VerifyError& fail_with(ErrorKind kind) {
        error_.emplace();
        error_->kind = kind;
        error_->buffer_size = n_;
        // Rendered at once, because the callers pop their segments while returning. The caller
        // then fills in the members that its kind needs.
        error_->trace = render_trace();
        return *error_;
    }

    // ---- the trail of fields ----

    void push_field(std::string_view name) {
        trail_[trail_len_++] = Segment{name, 0};
    }
    void push_index(std::uint64_t index) {
        trail_[trail_len_++] = Segment{{}, index};
    }
    void pop() {
        --trail_len_;
    }

    std::string render_trace() const {
        std::string out;
        for (std::size_t i = 0; i < trail_len_; ++i) {
            const Segment& s = trail_[i];
            if (s.field.empty()) {
                out += fmt::format("[{}]", s.index);
            } else {
                if (!out.empty()) out += '.';
                out += s.field;
            }
        }
        return out;
    }

    const std::uint8_t* buf_;
    std::uint64_t n_;
    std::uint32_t depth_ = 0;
    std::uint32_t tables_ = 0;
    std::uint64_t apparent_ = 0;
    // The schema nests at most four segments deep (input_groups[i].inputs[j]).
    std::array<Segment, 8> trail_{};
    std::size_t trail_len_ = 0;
    std::optional<VerifyError> error_;
    PositionSet valid_strings_;
};

// The standard verifier, where it can judge the buffer: below its minimum message size and
// beyond its maximum buffer size it refuses by policy, so our walk decides alone there.
bool standard_verifier_accepts(std::span<const std::uint8_t> bytes, Root root) {
    // Its minimum: root offset, vtable offset and the two vtable header entries.
    constexpr std::size_t kMinimum = sizeof(flatbuffers::uoffset_t) +
                                     sizeof(flatbuffers::soffset_t) +
                                     2 * sizeof(flatbuffers::voffset_t);
    // The minimum comes to 4 + 4 + 2 * 2 = 12 bytes. The true returned here means no objection,
    // not acceptance.
    if (bytes.size() < kMinimum || bytes.size() >= FLATBUFFERS_MAX_BUFFER_SIZE) {
        return true;
    }
    flatbuffers::Verifier::Options options;
    // The same limits as in the walk, so that both apply one policy to depth and table count.
    options.max_depth = MAX_DEPTH;
    options.max_tables = MAX_TABLES;
    options.check_alignment = true;
    flatbuffers::Verifier verifier(bytes.data(), bytes.size(), options);
    // The null identifier means that no file identifier is required in the buffer.
    return root == Root::InputBatch ? verifier.VerifyBuffer<fbs::InputBatch>(nullptr)
                                    : verifier.VerifyBuffer<fbs::GroupedInputBatch>(nullptr);
}

}  // namespace

std::optional<VerifyError> walk(std::span<const std::uint8_t> bytes, Root root) {
    return Walker(bytes).run(root);
}

void verify(std::span<const std::uint8_t> bytes, Root root) {
    // The answer is kept until the walk has run, so a request that both refuse gets the detailed
    // message; the general one below is for requests that only the library refuses.
    const bool standard_ok = standard_verifier_accepts(bytes, root);
    if (auto error = walk(bytes, root)) {
        fail(
            fmt::format("Failed to verify the {} request: {}", root_name(root), error->describe()));
    }
    if (!standard_ok) {
        fail(fmt::format("Failed to verify the {} request: the buffer is not a valid {} message",
                         root_name(root), root_name(root)));
    }
}

AlignedRequest::AlignedRequest(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
    // The view then still refers to the caller's memory, which must outlive this object.
    if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(std::uint64_t) == 0) return;
    // Whole words give the 8-byte alignment, rounded up: 13 bytes take (13 + 7) / 8 = 2 words. The
    // view keeps the size of 13, so the unset tail is not exposed.
    copy_.reset(new std::uint64_t[(bytes.size() + 7) / 8]);
    std::memcpy(copy_.get(), bytes.data(), bytes.size());
    bytes_ = {reinterpret_cast<const std::uint8_t*>(copy_.get()), bytes.size()};
}

}  // namespace vorelin::evaluation::input_analysis::batch_verify
