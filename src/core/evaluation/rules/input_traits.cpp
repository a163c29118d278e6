#include "core/evaluation/rules/input_traits.hpp"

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

// The class bits of every byte value, bytes above 127 NON_ASCII, with the bits of the gates'
// character sets the byte belongs to above them (from bit 16), and the bit of each ASCII byte
// in the low and in the high word of the presence set (zero in the other word, and in both for
// bytes above 127): three loads per byte, no shift, no test, and the set stays in registers.
struct ByteClasses {
    std::array<std::uint32_t, 256> bits{};
    std::array<std::uint64_t, 256> low_bit{};
    std::array<std::uint64_t, 256> high_bit{};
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
    }
};

const ByteClasses& byte_classes() {
    static const ByteClasses CLASSES;
    return CLASSES;
}

}  // namespace

InputTraits scan_characters(std::string_view input) {
    const ByteClasses& table = byte_classes();
    const std::uint32_t* class_of = table.bits.data();
    const std::uint64_t* low_of = table.low_bit.data();
    const std::uint64_t* high_of = table.high_bit.data();
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::uint32_t classes = 0;
#pragma GCC unroll 4
    for (char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        low |= low_of[c];
        high |= high_of[c];
        classes |= class_of[c];
    }
    InputTraits traits;
    traits.present = AsciiSet(low, high);
    traits.text = input;
    traits.classes = static_cast<std::uint16_t>(classes);
    traits.gate_bits =
        (classes & 0xFFFF) | ANY_INPUT | (std::uint64_t{classes >> 16} << GATE_SET_SHIFT);
    return traits;
}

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
