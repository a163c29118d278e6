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

// The class bits of every byte value, bytes above 127 NON_ASCII: one load per byte, no test.
struct ByteClasses {
    std::array<std::uint16_t, 256> bits{};
    ByteClasses() {
        const AsciiCharRange& table = ascii_char_range();
        for (unsigned c = 0; c < 128; ++c) bits[c] = table[static_cast<unsigned char>(c)];
        for (unsigned c = 128; c < 256; ++c) bits[c] = NON_ASCII;
    }
};

const ByteClasses& byte_classes() {
    static const ByteClasses CLASSES;
    return CLASSES;
}

}  // namespace

InputTraits get_input_traits(std::string_view input, agent_config::definitions::InputType type,
                             std::string_view header_name) {
    const std::uint16_t* class_of = byte_classes().bits.data();
    // One bit per byte value (bytes above 127 land in the upper two words, which are dropped).
    std::uint64_t words[4] = {0, 0, 0, 0};
    std::uint16_t classes = 0;
#pragma GCC unroll 4
    for (char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        words[c >> 6] |= std::uint64_t{1} << (c & 63);
        classes |= class_of[c];
    }
    InputTraits traits;
    traits.present = AsciiSet(words[0], words[1]);
    traits.text = input;
    traits.classes = classes;
    traits.input_type = static_cast<std::uint8_t>(type);
    if (type == agent_config::definitions::InputType::HeaderValue && is_referer(header_name)) {
        traits.input_type = agent_config::definitions::REFERER_VALUE;
    }
    return traits;
}

}  // namespace vorelin::evaluation::rules
