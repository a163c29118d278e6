#include <gtest/gtest.h>

#include <random>
#include <span>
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

// The traits of `text` computed one byte at a time from the class table and the gates' sets.
struct Reference {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::uint16_t classes = 0;
    std::uint64_t gate_bits = ANY_INPUT;

    explicit Reference(std::string_view text) {
        const AsciiCharRange& table = ascii_char_range();
        const std::span<const AsciiSet> sets = gate_char_sets();
        for (const char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 128) {
                classes |= NON_ASCII;
                continue;
            }
            (c < 64 ? low : high) |= std::uint64_t{1} << (c % 64);
            classes |= table[c];
            for (std::size_t i = 0; i < sets.size(); ++i) {
                if (sets[i][c]) gate_bits |= std::uint64_t{1} << (GATE_SET_SHIFT + i);
            }
        }
        gate_bits |= classes;
    }
};

// Both scans (the one built here and the one built where SSE2 is missing) against the reference.
::testing::AssertionResult scans_agree(const std::string& text) {
    const Reference expected(text);
    for (const auto scan : {&scan_characters, &detail::scan_characters_portable}) {
        const InputTraits t = scan(text);
        if (t.present.low() != expected.low || t.present.high() != expected.high ||
            t.classes != expected.classes || t.gate_bits != expected.gate_bits ||
            t.text.data() != text.data() || t.text.size() != text.size()) {
            return ::testing::AssertionFailure() << (scan == &scan_characters ? "" : "portable ")
                                                 << "scan of size " << text.size() << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

// Every byte value at every position of texts of lengths 0 to 80: short texts are scanned a byte
// at a time, longer ones a block at a time with a last block that overlaps the one before.
TEST(InputTraits, EveryByteAtEveryPositionAgreesWithTheReference) {
    ASSERT_FALSE(gate_char_sets().empty());
    for (std::size_t length = 0; length <= 80; ++length) {
        std::string text(length, 'k');
        ASSERT_TRUE(scans_agree(text));
        for (std::size_t at = 0; at < length; ++at) {
            for (unsigned byte = 0; byte < 256; ++byte) {
                text[at] = static_cast<char>(byte);
                ASSERT_TRUE(scans_agree(text)) << "byte " << byte << " at " << at;
            }
            text[at] = 'k';
        }
    }
}

// Random texts of up to 300 bytes, from all byte values, from ASCII only and from a few byte
// values drawn for each text (sets with a few members in a few of its bytes).
TEST(InputTraits, RandomTextsAgreeWithTheReference) {
    std::mt19937 random(20261215);
    for (int round = 0; round < 3000; ++round) {
        std::string few(1 + random() % 6, '\0');
        for (char& ch : few) ch = static_cast<char>(random() % 256);
        std::string text(random() % 300, '\0');
        for (char& ch : text) {
            switch (round % 3) {
                case 0:
                    ch = static_cast<char>(random() % 256);
                    break;
                case 1:
                    ch = static_cast<char>(random() % 128);
                    break;
                default:
                    ch = few[random() % few.size()];
                    break;
            }
        }
        ASSERT_TRUE(scans_agree(text)) << round;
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
