// A one-pass summary of an input's characters, computed once per input and shared by all rules.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/agent_config/definitions.hpp"

namespace vorelin::evaluation::rules {

// Character-class bits of ASCII_CHAR_RANGE.
inline constexpr std::uint16_t BLANK = 0x01;
inline constexpr std::uint16_t NON_ASCII = 0x02;
inline constexpr std::uint16_t ALNUM = 0x04;
inline constexpr std::uint16_t SPECIAL = 0x08;
inline constexpr std::uint16_t LINE_BREAK = 0x10;
inline constexpr std::uint16_t PUNCT_GROUP_1 = 0x20;
inline constexpr std::uint16_t PUNCT_GROUP_2 = 0x40;
inline constexpr std::uint16_t PUNCT_GROUP_3 = 0x80;

// A set of ASCII characters as two words of bits: membership, "all of" and "any of" are a few
// instructions each, where a table of 128 flags costs a loop.
class AsciiSet {
public:
    constexpr AsciiSet() = default;
    constexpr AsciiSet(std::uint64_t low, std::uint64_t high) : words_{low, high} {}
    // The set of the ASCII characters of `chars` (others are left out).
    static constexpr AsciiSet of(std::string_view chars) {
        AsciiSet set;
        for (char c : chars) set.add(static_cast<unsigned char>(c));
        return set;
    }

    constexpr void add(unsigned c) {
        if (c < 128) words_[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
    constexpr bool operator[](std::size_t c) const {
        return c < 128 && ((words_[c >> 6] >> (c & 63)) & 1) != 0;
    }
    constexpr bool contains_all(const AsciiSet& other) const {
        return (words_[0] & other.words_[0]) == other.words_[0] &&
               (words_[1] & other.words_[1]) == other.words_[1];
    }
    constexpr bool intersects(const AsciiSet& other) const {
        return ((words_[0] & other.words_[0]) | (words_[1] & other.words_[1])) != 0;
    }
    constexpr bool empty() const { return (words_[0] | words_[1]) == 0; }
    // The union with `other`.
    constexpr AsciiSet with(const AsciiSet& other) const {
        return AsciiSet(words_[0] | other.words_[0], words_[1] | other.words_[1]);
    }
    // The set with the lower case of each upper-case ASCII letter in it added.
    constexpr AsciiSet with_lower_case() const {
        constexpr std::uint64_t UPPER = std::uint64_t{0x3FFFFFF} << ('A' - 64);
        return AsciiSet(words_[0], words_[1] | ((words_[1] & UPPER) << ('a' - 'A')));
    }
    // The lowest character of a set that is not empty.
    constexpr unsigned first() const {
        return words_[0] != 0 ? static_cast<unsigned>(std::countr_zero(words_[0]))
                              : 64 + static_cast<unsigned>(std::countr_zero(words_[1]));
    }
    // Characters 0-63 and 64-127, one bit each.
    constexpr std::uint64_t low() const { return words_[0]; }
    constexpr std::uint64_t high() const { return words_[1]; }

private:
    std::uint64_t words_[2] = {0, 0};
};

// The word the rules' gates test (InputTraits::gate_bits): the class bits of the input's bytes,
// ANY_INPUT, and from GATE_SET_SHIFT up one bit for each of the gates' character sets
// (gate_char_sets()) that the input touches. A gate's clause is then one AND with it.
inline constexpr std::uint64_t ANY_INPUT = 0x10000;
inline constexpr unsigned GATE_SET_SHIFT = 17;
inline constexpr std::size_t MAX_GATE_SETS = 16;

// The distinct character sets the rules' gates name, in the order of their bits in gate_bits
// (built once from the rules' facts).
std::span<const AsciiSet> gate_char_sets();

struct InputTraits {
    AsciiSet present;           // present[c]: ASCII character c occurs in the input
    std::uint16_t classes = 0;  // OR of the class bits of every byte
    std::uint64_t gate_bits = 0;
    // The InputType value; REFERER_VALUE for the value of a Referer header.
    std::uint8_t input_type = agent_config::definitions::REFERER_VALUE;

    // The input described (set by get_input_traits), and the last scan of it for required
    // literals: the automaton that made it and what it found. The match engine fills it on first
    // need, so the rules that run on one input share one pass over its bytes.
    std::string_view text;
    mutable const void* scanned_by = nullptr;
    mutable std::array<std::uint64_t, 4> scanned{};

    bool has(char c) const { return present[static_cast<unsigned char>(c)]; }
    bool has_class(std::uint16_t bits) const { return (classes & bits) != 0; }

    // Sets input_type: `header_name` is given for header values (a Referer value gets
    // REFERER_VALUE).
    void set_input_type(agent_config::definitions::InputType type,
                        std::string_view header_name = {});
};

// The class bits of each ASCII code.
class AsciiCharRange {
public:
    AsciiCharRange();
    // Sets `bit` on every character of `chars`; a non-ASCII character or one that already carries
    // the bit is an internal failure.
    void add_chars(std::uint16_t bit, std::string_view chars);
    std::uint16_t operator[](unsigned char c) const { return table_[c]; }

private:
    std::array<std::uint16_t, 128> table_{};
};

// Built once on first use.
const AsciiCharRange& ascii_char_range();

// The character summary of `input` alone, its input type not set yet. A text without NON_ASCII
// in its classes is all ASCII, hence valid UTF-8: a caller that must check the encoding as well
// reads the bytes a second time only for the texts that hold something else.
InputTraits scan_characters(std::string_view input);

namespace detail {
// scan_characters as built without SSE2, for the tests where SSE2 is there.
InputTraits scan_characters_portable(std::string_view input);
}  // namespace detail

// The traits of `input`; `header_name` is given for header values (a Referer value gets
// REFERER_VALUE).
InputTraits get_input_traits(std::string_view input, agent_config::definitions::InputType type,
                             std::string_view header_name = {});

}  // namespace vorelin::evaluation::rules
