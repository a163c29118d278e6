#include "core/evaluation/rules/input_traits.hpp"

#include <cstring>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/error.hpp"
#include "platform/ascii.hpp"

namespace vorelin::evaluation::rules {

AsciiCharRange::AsciiCharRange() {
    add_chars(BLANK, "\t\v\f ");
    add_chars(LINE_BREAK, "\n\r");
    add_chars(ALNUM, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    for (unsigned c = 0; c < 128; ++c) {
        if ((table_[c] & (BLANK | ALNUM)) == 0) table_[c] |= SPECIAL;
    }
    add_chars(PUNCT_GROUP_1, "&;|$<>`/-");
    add_chars(PUNCT_GROUP_2, "`';-%()|{}=\"@");
    add_chars(PUNCT_GROUP_3, "'\"=<;(`>:_");
}

void AsciiCharRange::add_chars(std::uint16_t bit, std::string_view chars) {
    for (char ch : chars) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 128) fail("a character won't fit in the AsciiCharRange map");
        if ((table_[c] & bit) != 0) fail("multiple character classes set the same bit");
        table_[c] |= bit;
    }
}

const AsciiCharRange& ascii_char_range() {
    static const AsciiCharRange ASCII_CHAR_RANGE;
    return ASCII_CHAR_RANGE;
}

namespace {

bool is_referer(std::string_view name) {
    return platform::ascii::equals_ignoring_case(name, "referer");
}

// Texts from this length on are scanned for their presence set alone, a block of bytes at a time,
// and their class bits derived from the set once at the end; shorter ones take every byte's class
// bits as they go, which costs less than that fixed end (the two cost the same at about 26 bytes).
constexpr std::size_t LONG_SCAN_FROM = 26;

// The class bits of every byte value, bytes above 127 NON_ASCII, with the bits of the gates'
// character sets the byte belongs to above them (from bit 16), and the bit of each ASCII byte
// in the low and in the high word of the presence set (zero in the other word, and in both for
// bytes above 127): for a short text three loads per byte, no shift, no test, and the set stays
// in registers.
struct ByteClasses {
    std::array<std::uint32_t, 256> bits{};
    std::array<std::uint64_t, 256> low_bit{};
    std::array<std::uint64_t, 256> high_bit{};
    // of_set_byte[j][v]: the bits (as in `bits`) of the ASCII characters 8j + b for each bit b
    // set in v, the class bits of a text read from byte j of its presence set.
    std::array<std::array<std::uint32_t, 256>, 16> of_set_byte{};
#ifdef __SSE2__
    // Both words of the presence set of each byte value, for one 16-byte OR.
    alignas(16) std::array<std::array<std::uint64_t, 2>, 256> both_bits{};
#endif
    ByteClasses() {
        const AsciiCharRange& table = ascii_char_range();
        for (unsigned c = 0; c < 128; ++c) bits[c] = table[static_cast<unsigned char>(c)];
        for (unsigned c = 128; c < 256; ++c) bits[c] = NON_ASCII;
        const std::span<const AsciiSet> sets = gate_char_sets();
        if (sets.size() > MAX_GATE_SETS) fail("too many character sets in the rules' gates");
        for (std::size_t i = 0; i < sets.size(); ++i) {
            for (unsigned c = 0; c < 128; ++c) {
                if (sets[i][c]) bits[c] |= std::uint32_t{1} << (16 + i);
            }
        }
        for (unsigned c = 0; c < 64; ++c) low_bit[c] = std::uint64_t{1} << c;
        for (unsigned c = 64; c < 128; ++c) high_bit[c] = std::uint64_t{1} << (c - 64);
        for (unsigned j = 0; j < 16; ++j) {
            for (unsigned v = 0; v < 256; ++v) {
                for (unsigned b = 0; b < 8; ++b) {
                    if (((v >> b) & 1) != 0) of_set_byte[j][v] |= bits[8 * j + b];
                }
            }
        }
#ifdef __SSE2__
        for (unsigned c = 0; c < 256; ++c) both_bits[c] = {low_bit[c], high_bit[c]};
#endif
    }
};

// Inline: out of line the call costs more than the scan of a short text.
[[gnu::always_inline]] inline const ByteClasses& byte_classes() {
    static const ByteClasses CLASSES;
    return CLASSES;
}

// `bits` is the OR of the bits of the text's bytes, as in ByteClasses::bits.
InputTraits traits_of(std::string_view input, std::uint64_t low, std::uint64_t high,
                      std::uint32_t bits) {
    InputTraits traits;
    traits.present = AsciiSet(low, high);
    traits.text = input;
    traits.classes = static_cast<std::uint16_t>(bits);
    traits.gate_bits = (bits & 0xFFFF) | ANY_INPUT | (std::uint64_t{bits >> 16} << GATE_SET_SHIFT);
    return traits;
}

InputTraits scan_short(const ByteClasses& table, std::string_view input) {
    const std::uint32_t* class_of = table.bits.data();
    const std::uint64_t* low_of = table.low_bit.data();
    const std::uint64_t* high_of = table.high_bit.data();
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::uint32_t bits = 0;
#pragma GCC unroll 4
    for (char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        low |= low_of[c];
        high |= high_of[c];
        bits |= class_of[c];
    }
    return traits_of(input, low, high, bits);
}

// The OR of the bits of the ASCII characters in a presence set, given as `set_bytes`: the bytes
// of its low word then those of its high word, each from the lowest. Out of line, so that the
// bytes are read from memory one load each, not taken apart in registers.
[[gnu::noinline]] std::uint32_t bits_of_set(const ByteClasses& table,
                                            const unsigned char* set_bytes) {
    std::uint32_t bits = 0;
#pragma GCC unroll 16
    for (unsigned j = 0; j < 16; ++j) bits |= table.of_set_byte[j][set_bytes[j]];
    return bits;
}

constexpr std::uint64_t TOP_BITS = 0x8080808080808080;

// The presence set 8 bytes at a time, and an OR of those 8-byte words for the bytes above 127.
// The last block overlaps the one before it when the size is no multiple of 8: ORing a byte
// twice changes nothing.
InputTraits scan_long_portable(const ByteClasses& table, std::string_view input) {
    static_assert(LONG_SCAN_FROM >= 8);
    const std::uint64_t* low_of = table.low_bit.data();
    const std::uint64_t* high_of = table.high_bit.data();
    const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
    const std::size_t size = input.size();
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::uint64_t top = 0;
    const auto block = [&](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        top |= word;
#pragma GCC unroll 8
        for (std::size_t k = at; k < at + 8; ++k) {
            low |= low_of[bytes[k]];
            high |= high_of[bytes[k]];
        }
    };
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) block(at);
    if (at < size) block(size - 8);
    unsigned char set_bytes[16];
    for (unsigned j = 0; j < 8; ++j) {
        set_bytes[j] = static_cast<unsigned char>(low >> (8 * j));
        set_bytes[8 + j] = static_cast<unsigned char>(high >> (8 * j));
    }
    // Bytes above 127 carry NON_ASCII alone (no gate's set holds one).
    const std::uint32_t bits =
        bits_of_set(table, set_bytes) | ((top & TOP_BITS) != 0 ? NON_ASCII : 0);
    return traits_of(input, low, high, bits);
}

#ifdef __SSE2__
// `set` ORed with the entry at the offset word K of `offsets` holds. The empty asm keeps the ORs
// one chain as written: regrouped into a tree they take a register move for each pair.
template <int K>
[[gnu::always_inline]] inline __m128i or_entry(__m128i set, const char* entries, __m128i offsets) {
    set = _mm_or_si128(
        set,
        _mm_load_si128(reinterpret_cast<const __m128i*>(entries + _mm_extract_epi16(offsets, K))));
    asm("" : "+x"(set));
    return set;
}

// ORs into `set` the entries at the eight offsets `offsets` holds as 16-bit words.
template <int... K>
[[gnu::always_inline]] inline __m128i or_entries(__m128i set, const char* entries, __m128i offsets,
                                                 std::integer_sequence<int, K...> /*words*/) {
    ((set = or_entry<K>(set, entries, offsets)), ...);
    return set;
}

// The presence set 16 bytes at a time: their values widened to 16 bits and times 16 (the offsets
// of their entries) in two vectors, read back one word at a time; bytes above 127 from an OR of
// the blocks. The last block overlaps as in scan_long_portable.
InputTraits scan_long_sse2(const ByteClasses& table, std::string_view input) {
    static_assert(LONG_SCAN_FROM >= 16);
    const auto* entries = reinterpret_cast<const char*>(table.both_bits.data());
    const char* bytes = input.data();
    const std::size_t size = input.size();
    const __m128i zero = _mm_setzero_si128();
    __m128i set = zero;
    __m128i top = zero;
    const auto block = [&](std::size_t at) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        top = _mm_or_si128(top, chunk);
        set = or_entries(set, entries, _mm_slli_epi16(_mm_unpacklo_epi8(chunk, zero), 4),
                         std::make_integer_sequence<int, 8>());
        set = or_entries(set, entries, _mm_slli_epi16(_mm_unpackhi_epi8(chunk, zero), 4),
                         std::make_integer_sequence<int, 8>());
    };
    std::size_t at = 0;
    for (; at + 16 <= size; at += 16) block(at);
    if (at < size) block(size - 16);
    alignas(16) unsigned char set_bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(set_bytes), set);
    const std::uint32_t bits =
        bits_of_set(table, set_bytes) | (_mm_movemask_epi8(top) != 0 ? NON_ASCII : 0);
    std::uint64_t low;
    std::uint64_t high;
    std::memcpy(&low, set_bytes, 8);
    std::memcpy(&high, set_bytes + 8, 8);
    return traits_of(input, low, high, bits);
}
#endif

}  // namespace

InputTraits scan_characters(std::string_view input) {
    const ByteClasses& table = byte_classes();
    if (input.size() < LONG_SCAN_FROM) return scan_short(table, input);
#ifdef __SSE2__
    return scan_long_sse2(table, input);
#else
    return scan_long_portable(table, input);
#endif
}

namespace detail {

InputTraits scan_characters_portable(std::string_view input) {
    const ByteClasses& table = byte_classes();
    if (input.size() < LONG_SCAN_FROM) return scan_short(table, input);
    return scan_long_portable(table, input);
}

}  // namespace detail

void InputTraits::set_input_type(agent_config::definitions::InputType type,
                                 std::string_view header_name) {
    input_type = static_cast<std::uint8_t>(type);
    if (type == agent_config::definitions::InputType::HeaderValue && is_referer(header_name)) {
        input_type = agent_config::definitions::REFERER_VALUE;
    }
}

InputTraits get_input_traits(std::string_view input, agent_config::definitions::InputType type,
                             std::string_view header_name) {
    InputTraits traits = scan_characters(input);
    traits.set_input_type(type, header_name);
    return traits;
}

}  // namespace vorelin::evaluation::rules
