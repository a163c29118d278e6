#include <gtest/gtest.h>

#include <string>

#include "core/error.hpp"
#include "core/evaluation/rules/input_traits.hpp"

namespace {

using namespace vorelin::evaluation::rules;
using vorelin::agent_config::definitions::InputType;

TEST(InputTraits, ClassesAndPresence) {
    struct Case {
        std::string_view input;
        std::uint16_t classes;
        std::string_view present;  // the ASCII characters expected present
    };
    const Case cases[] = {
        {"", 0, ""},
        {"a b", ALNUM | BLANK, "a b"},
        {"\xC3\xA9", NON_ASCII, ""},
        {"x;y", ALNUM | SPECIAL | PUNCT_GROUP_1 | PUNCT_GROUP_2 | PUNCT_GROUP_3, "x;y"},
        {"\r\n", SPECIAL | LINE_BREAK, "\r\n"},
        {"\t\v\f", BLANK, "\t\v\f"},
        {"_", SPECIAL | PUNCT_GROUP_3, "_"},
        {"@", SPECIAL | PUNCT_GROUP_2, "@"},
        {std::string_view("\0\x7f", 2), SPECIAL, std::string_view("\0\x7f", 2)},
    };
    for (const Case& c : cases) {
        const InputTraits t = get_input_traits(c.input, InputType::ParameterValue);
        EXPECT_EQ(t.classes, c.classes) << c.input;
        for (unsigned ch = 0; ch < 128; ++ch) {
            const bool expected = c.present.find(static_cast<char>(ch)) != std::string_view::npos;
            EXPECT_EQ(t.present[ch], expected) << c.input << " char " << ch;
        }
        EXPECT_EQ(t.input_type, 9);
    }
}

// Every byte value, at every position of texts of many lengths (the scan takes several bytes per
// step and finishes the rest one by one), against the traits computed one byte at a time from the
// class table.
TEST(InputTraits, EveryByteAtEveryPositionAgreesWithTheClassTable) {
    const AsciiCharRange& table = ascii_char_range();
    for (std::size_t length = 1; length <= 11; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (unsigned byte = 0; byte < 256; ++byte) {
                std::string text(length, 'k');
                text[at] = static_cast<char>(byte);
                const InputTraits t = scan_characters(text);
                const bool has_k = length > 1;
                const std::uint16_t expected =
                    (has_k ? ALNUM : 0) |
                    (byte < 128 ? table[static_cast<unsigned char>(byte)] : NON_ASCII);
                ASSERT_EQ(t.classes, expected) << length << " " << at << " " << byte;
                for (unsigned ch = 0; ch < 128; ++ch) {
                    ASSERT_EQ(t.present[ch], (has_k && ch == 'k') || ch == byte)
                        << length << " " << at << " " << byte << " char " << ch;
                }
                ASSERT_EQ(t.text, text);
            }
        }
    }
}

// The input type is set after the scan: the same traits as when both are done at once.
TEST(InputTraits, ScanThenTypeEqualsTraitsOfTheTypedInput) {
    for (const std::string_view text : {"", "a<b>", "caf\xC3\xA9 ; ls"}) {
        InputTraits scanned = scan_characters(text);
        scanned.set_input_type(InputType::HeaderValue, "Referer");
        const InputTraits direct = get_input_traits(text, InputType::HeaderValue, "Referer");
        EXPECT_EQ(scanned.classes, direct.classes);
        EXPECT_TRUE(scanned.present.contains_all(direct.present) &&
                    direct.present.contains_all(scanned.present));
        EXPECT_EQ(scanned.input_type, direct.input_type);
        EXPECT_EQ(scanned.text, direct.text);
    }
}

TEST(InputTraits, EveryAsciiCodeIsBlankAlnumOrSpecial) {
    const AsciiCharRange& table = ascii_char_range();
    for (unsigned c = 0; c < 128; ++c) {
        const int kinds =
            ((table[c] & BLANK) != 0) + ((table[c] & ALNUM) != 0) + ((table[c] & SPECIAL) != 0);
        EXPECT_EQ(kinds, 1) << c;
    }
    EXPECT_EQ(table['\n'], SPECIAL | LINE_BREAK);
}

TEST(InputTraits, RefererHeaderValueGetsTypeZero) {
    const struct {
        InputType type;
        std::string_view name;
        std::uint8_t expected;
    } cases[] = {
        {InputType::HeaderValue, "referer", 0},  {InputType::HeaderValue, "ReFeReR", 0},
        {InputType::HeaderValue, "referrer", 4}, {InputType::HeaderValue, "", 4},
        {InputType::HeaderKey, "referer", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_input_traits("x", c.type, c.name).input_type, c.expected) << c.name;
    }
}

TEST(AsciiCharRange, AddCharsRejectsNonAsciiAndDoubleBits) {
    AsciiCharRange table;
    EXPECT_THROW(
        {
            try {
                table.add_chars(0x100, "\xC3");
            } catch (const vorelin::Error& e) {
                EXPECT_EQ(e.message(), "a character won't fit in the AsciiCharRange map");
                throw;
            }
        },
        vorelin::Error);
    EXPECT_THROW(
        {
            try {
                table.add_chars(BLANK, " ");
            } catch (const vorelin::Error& e) {
                EXPECT_EQ(e.message(), "multiple character classes set the same bit");
                throw;
            }
        },
        vorelin::Error);
}

}  // namespace
