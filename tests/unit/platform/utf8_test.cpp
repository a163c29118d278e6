#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace utf8 = vorelin::platform::utf8;

TEST(Utf8Validate, ErrorsAndTheirDescriptions) {
    struct Row {
        std::string bytes;
        std::string error;  // empty: valid
    };
    const std::vector<Row> rows = {
        {"", ""},
        {"plain ascii \x7F", ""},
        {"\xC2\x80 \xC3\xA9 \xDF\xBF", ""},                      // U+0080, é, U+07FF
        {"\xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80", ""},          // U+0800, U+D7FF, U+E000
        {"\xEF\xBF\xBF \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", ""},  // U+FFFF, U+10000, U+10FFFF
        // A byte that cannot start a sequence.
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ab\xBF", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
        // Overlong forms.
        {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"x\xC1\xBF", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xE0\x9F\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xF0\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xF0\x8F\xBF\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
        // Surrogates and values above U+10FFFF.
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xC3\xA9\xED\xBF\xBF", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        // A sequence cut short by a byte that does not continue it: the well-formed part.
        {"\xC3"
         "A",
         "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xE2\x82"
         "A",
         "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xE2\x82\xE2\x82\xAC", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xF0\x9F"
         "A",
         "invalid utf-8 sequence of 2 bytes from index 0"},
        {"ab\xF0\x9F\x98"
         "A",
         "invalid utf-8 sequence of 3 bytes from index 2"},
        // A well-formed start that the text ends in.
        {"\xC3", "incomplete utf-8 byte sequence from index 0"},
        {"a\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
        {"\xE0", "incomplete utf-8 byte sequence from index 0"},
        {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
        {"\xF4\x8F\xBF", "incomplete utf-8 byte sequence from index 0"},
        // ...but an impossible second byte is invalid even at the end.
        {"\xE0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xF4\x90", "invalid utf-8 sequence of 1 bytes from index 0"},
        // The first error is the one reported.
        {"\xC3\xA9\x80\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
        {std::string("a\0\xC3", 3), "incomplete utf-8 byte sequence from index 2"},
    };
    for (const auto& row : rows) {
        const auto error = utf8::validate(row.bytes);
        EXPECT_EQ(error ? error->describe() : "", row.error) << testing::PrintToString(row.bytes);
        EXPECT_EQ(utf8::is_valid(row.bytes), row.error.empty());
    }
}

// ASCII is read several bytes at a time, and the end of a text in one word read back from its
// end: a bad byte must be found, with its exact index, wherever it stands in a run of ASCII and
// whatever the text's length.
TEST(Utf8Validate, AnErrorIsFoundAtEveryPositionOfAnAsciiRun) {
    const struct {
        std::string bad;
        std::string error_start;  // the description up to the index
    } kinds[] = {
        {"\x80", "invalid utf-8 sequence of 1 bytes from index "},
        {"\xFF", "invalid utf-8 sequence of 1 bytes from index "},
        {"\xE2\x82", "invalid utf-8 sequence of 2 bytes from index "},
    };
    for (std::size_t length = 1; length <= 40; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const auto& kind : kinds) {
                // Always an ASCII byte after it, so that nothing is cut short by the end.
                const std::string text =
                    std::string(at, 'a') + kind.bad + std::string(length - at, 'a');
                const auto error = utf8::validate(text);
                ASSERT_TRUE(error.has_value()) << length << " " << at;
                ASSERT_EQ(error->describe(), kind.error_start + std::to_string(at))
                    << length << " " << at;
            }
            // A lead byte as the last byte: cut short, not invalid.
            std::string cut(length, 'a');
            cut[length - 1] = '\xC3';
            const auto error = utf8::validate(cut);
            ASSERT_TRUE(error.has_value()) << length;
            ASSERT_EQ(error->describe(),
                      "incomplete utf-8 byte sequence from index " + std::to_string(length - 1));
            // A valid character anywhere keeps the text valid.
            std::string valid(length, 'a');
            valid.replace(at, 1, "\xC3\xA9");
            ASSERT_FALSE(utf8::validate(valid).has_value()) << length << " " << at;
            // The quick ASCII answer sees a byte above 127 wherever it stands.
            ASSERT_FALSE(utf8::is_ascii(valid)) << length << " " << at;
            std::string high(length, 'a');
            high[at] = '\x80';
            ASSERT_FALSE(utf8::is_ascii(high)) << length << " " << at;
        }
        ASSERT_TRUE(utf8::is_ascii(std::string(length, '\x7F'))) << length;
    }
}

TEST(Utf8Validate, EveryScalarValueRoundTripsAndNoSurrogateValidates) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            // The encoding the generic bit layout would give a surrogate.
            const std::string s = {'\xED', static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                                   static_cast<char>(0x80 | (cp & 0x3F))};
            const auto error = utf8::validate(s);
            ASSERT_TRUE(error && error->valid_up_to == 0 && error->error_len == 1)
                << static_cast<unsigned>(cp);
            continue;
        }
        std::string s;
        utf8::append(s, cp);
        ASSERT_TRUE(utf8::is_valid(s)) << static_cast<unsigned>(cp);
        std::size_t len = 0;
        ASSERT_EQ(utf8::decode_at(s, 0, len), cp);
        ASSERT_EQ(len, s.size());
        ASSERT_EQ(utf8::length_from_lead(static_cast<unsigned char>(s[0])), s.size());
    }
}

// The expectations are Python's bytes.decode("utf-8", "replace"), with "?" for each U+FFFD.
TEST(Utf8Repair, OneReplacementPerMaximalSubpart) {
    const struct {
        std::string bytes;
        std::string text;
    } rows[] = {
        {"", ""},
        {"a", "a"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"\xEE\x80\x80", "\xEE\x80\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        // Bytes that start no sequence.
        {"\x80", "?"},
        {"\xBF", "?"},
        {"\xFE", "?"},
        {"\xFF", "?"},
        {"\xF5\x80\x80\x80", "????"},
        // Overlong forms, surrogates and values above U+10FFFF: the lead byte alone, then each
        // continuation byte on its own.
        {"\xC0\x80", "??"},
        {"\xC1\xBF", "??"},
        {"\xE0\x80\x80", "???"},
        {"\xE0\x9F\xBF", "???"},
        {"\xED\xA0\x80", "???"},
        {"\xED\xBF\xBF", "???"},
        {"\xF0\x80\x80\x80", "????"},
        {"\xF0\x8F\xBF\xBF", "????"},
        {"\xF4\x90\x80\x80", "????"},
        // A well-formed start that something else interrupts, or the text ends in: one U+FFFD.
        {"\xE0\xA0", "?"},
        {"\xE0\xA0z", "?z"},
        {"\xE0\xA0\x80", "\xE0\xA0\x80"},
        {"\xED\x80", "?"},
        {"\xF0\x90", "?"},
        {"\xF0\x90\x80", "?"},
        {"\xF0\x90\x80z", "?z"},
        {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
        {"\xF4\x8F", "?"},
        {"\xE1\x80z", "?z"},
        {"\xE1z", "?z"},
        {"\xE1\x80\xC3\xA9", "?\xC3\xA9"},
        {"\xC2", "?"},
        {"\xC2z", "?z"},
        {"\xC2\xC2\xA9", "?\xC2\xA9"},
        {"a\xC3(b", "a?(b"},
        {"\xE2\x82\xE2\x82\xAC", "?\xE2\x82\xAC"},
        {"\xF1\x80\x80\xC3\xA9", "?\xC3\xA9"},
        {"\xF0\x9F\xE2", "??"},
        {"\xF0\x9F\x98", "?"},
        // Errors far apart in runs of ASCII, and a mark, which is text like any other.
        {"abcdefghij\x80klmnopqrstuvwxyz\xFF"
         "end",
         "abcdefghij?klmnopqrstuvwxyz?end"},
        {"\xEF\xBB\xBF\xFF", "\xEF\xBB\xBF?"},
    };
    for (const auto& row : rows) {
        std::string expected;
        for (const char c : row.text) expected += c == '?' ? "\xEF\xBF\xBD" : std::string(1, c);
        const utf8::Repaired out = utf8::repair(row.bytes);
        EXPECT_EQ(out.text, expected) << testing::PrintToString(row.bytes);
        EXPECT_EQ(out.repaired, expected != row.bytes) << testing::PrintToString(row.bytes);
    }
}

// Over every text of up to three bytes drawn from bytes of every class: the repair is valid
// UTF-8, leaves valid text alone, and says whether it changed anything.
TEST(Utf8Repair, ValidOutputForEveryShortText) {
    const std::string alphabet(
        "\x00\x41\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC2\xDF\xE0\xE1\xED\xEF"
        "\xF0\xF1\xF4\xF5\xFF",
        21);
    std::vector<std::string> texts = {""};
    for (std::size_t length = 1; length <= 3; ++length) {
        std::vector<std::string> longer;
        for (const std::string& text : texts) {
            if (text.size() != length - 1) continue;
            for (const char c : alphabet) longer.push_back(text + c);
        }
        texts.insert(texts.end(), longer.begin(), longer.end());
    }
    for (const std::string& text : texts) {
        const utf8::Repaired out = utf8::repair(text);
        ASSERT_TRUE(utf8::is_valid(out.text)) << testing::PrintToString(text);
        ASSERT_EQ(out.repaired, !utf8::is_valid(text)) << testing::PrintToString(text);
        if (!out.repaired) {
            ASSERT_EQ(out.text, text);
        }
    }
}

TEST(Utf8, CharacterHelpers) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
    EXPECT_EQ(utf8::char_count(text), 5u);
    EXPECT_EQ(utf8::char_count(""), 0u);
    EXPECT_EQ(utf8::prefix_bytes(text, 0), 0u);
    EXPECT_EQ(utf8::prefix_bytes(text, 2), 3u);
    EXPECT_EQ(utf8::prefix_bytes(text, 4), 10u);
    EXPECT_EQ(utf8::prefix_bytes(text, 99), text.size());
    EXPECT_EQ(utf8::decode(text),
              (std::u32string{U'a', U'\u00E9', U'\u20AC', U'\U0001F600', U'z'}));
    EXPECT_TRUE(utf8::is_char_boundary(text, 1));
    EXPECT_FALSE(utf8::is_char_boundary(text, 2));
    EXPECT_FALSE(utf8::is_char_boundary(text, 9));
    EXPECT_TRUE(utf8::is_char_boundary(text, text.size()));
}

}  // namespace
