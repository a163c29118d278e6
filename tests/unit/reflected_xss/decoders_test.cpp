#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/evaluation/rules/reflected_xss/html_unescape.hpp"
#include "core/evaluation/rules/reflected_xss/js_escape.hpp"

namespace {

using vorelin::evaluation::rules::reflected_xss::html_unescape::unescape_html;
using vorelin::evaluation::rules::reflected_xss::js_escape::get_char_for_digits;
using vorelin::evaluation::rules::reflected_xss::js_escape::unescape_js;

struct DecodeCase {
    std::string input;
    std::optional<std::string> expected;  // nothing: the decoder reports nothing decoded
};

TEST(JsEscape, DecodesEscapedLettersOnly) {
    const DecodeCase cases[] = {
        {R"(\x61lert(1))", "alert(1)"},
        {R"(\u0061lert)", "alert"},
        {R"(\u{61}lert)", "alert"},
        {R"(\u{00061}lert)", "alert"},
        {R"(\u{7a})", "z"},
        {R"(\x6A)", "j"},
        {R"(\x6a)", "j"},
        {R"(\x7A\x7a)", "zz"},
        {R"(\x70\x79)", "py"},
        {R"(\x61b)", "ab"},
        {R"(\x61)", "a"},
        {R"(x\x61)", "xa"},
        // A backslash that starts no escape is kept; the next one may start one.
        {R"(\\x61)", R"(\a)"},
        {R"(\\\x61\x)", R"(\\a\x)"},
        {R"(\x61\x3c\u0062)", R"(a\x3cb)"},
        // Not letters, wrong case of the escape letter, or malformed.
        {R"(\X61)", std::nullopt},
        {R"(\U0061)", std::nullopt},
        {R"(\x41)", std::nullopt},
        {R"(\x3c)", std::nullopt},
        {R"(\x7B)", std::nullopt},
        {R"(\x60)", std::nullopt},
        {R"(\x6)", std::nullopt},
        {R"(\u061)", std::nullopt},
        {R"(\u{61)", std::nullopt},
        {R"(\u{}61})", std::nullopt},
        {R"(\u{0x61})", std::nullopt},
        {"\\", std::nullopt},
        {"no escapes at all", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unescape_js(c.input), c.expected) << c.input;
    }
}

TEST(JsEscape, CharForDigitsCoversTheAlphabet) {
    const std::string first_half = "123456789ABCDEF";
    const std::string second_half = "0123456789A";
    std::string letters;
    for (char d : first_half) letters += get_char_for_digits('6', d);
    for (char d : second_half) letters += get_char_for_digits('7', d);
    EXPECT_EQ(letters, "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(get_char_for_digits('6', 'c'), 'l');
    EXPECT_EQ(get_char_for_digits('7', 'a'), 'z');
}

TEST(HtmlUnescape, NamedReferences) {
    const DecodeCase cases[] = {
        {"&lt;script&gt;", "<script>"},
        {"&LT;", "<"},
        {"&lpar;&rpar;", "()"},
        {"&percent;", "%"},
        {"&QUOT;x&apos;", "\"x'"},
        {"&tab;", "\t"},
        {"&lsqb;&LSQB;&lbrack;&rsqb;&rbrack;", "[[[]]"},
        {"&lcub;&rcub;&lbrace;&rbrace;", "{}{}"},
        {"&comma;&colon;&period;&equals;&semi;&plus;&num;&amp;", ",:.=;+#&"},
        // Spaces and other punctuation after "&" belong to the reference.
        {"& amp;", "&"},
        {"a&&lt;b", "a<b"},
        {"&;lt;", "<"},
        {"&1gt;", ">"},
        // Not recognised: case, unknown names, missing ";", names out of the window.
        {"&Lt;", std::nullopt},
        {"&COMMA;", std::nullopt},
        {"&amp", std::nullopt},
        {"&ampx;", std::nullopt},
        {"&nbsp;", std::nullopt},
        {"&percentx;", std::nullopt},
        {"&", std::nullopt},
        {"& ", std::nullopt},
        {"&é;", std::nullopt},
        {"&lt\xc3\xa9;", std::nullopt},
        {"plain text", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unescape_html(c.input), c.expected) << c.input;
    }
}

TEST(HtmlUnescape, NumericReferences) {
    const DecodeCase cases[] = {
        {"&#60;", "<"},
        {"&#x3c;", "<"},
        {"&#X3C;", "<"},
        {"&#60a", "<a"},
        {"&#x3c ", "< "},
        {"&#0000000000060;", "<"},
        {"&#x00000000000000000000003c;", "<"},
        {"&#0;", std::string(1, '\0')},
        {"&#233;", "\xc3\xa9"},
        {"&#x1F600;!", "\xf0\x9f\x98\x80!"},
        {"&#1114111;", "\xf4\x8f\xbf\xbf"},
        {"&#xD7FF;", "\xed\x9f\xbf"},
        {"&#60;&#62;", "<>"},
        // The terminator must exist and be ASCII; the value must be a scalar value.
        {"&#60", std::nullopt},
        {"&#60\xc3\xa9", std::nullopt},
        {"&#xD800;", std::nullopt},
        {"&#xDFFF;", std::nullopt},
        {"&#1114112;", std::nullopt},
        {"&#99999999999999999999;", std::nullopt},
        {"&#;", std::nullopt},
        {"&#x;", std::nullopt},
        {"&#xg;", std::nullopt},
        {"&#", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unescape_html(c.input), c.expected) << c.input;
    }
}

TEST(Decoders, JavaScriptThenHtmlDoesNotMakeReferencesFromEscapes) {
    // Only letters are decoded from escapes, so "\x26" (an ampersand) stays as it is.
    EXPECT_EQ(unescape_js(R"(\x26lt;)"), std::nullopt);
    EXPECT_EQ(unescape_html(R"(\x26lt;)"), std::nullopt);
}

TEST(Decoders, LongRunsStayLinear) {
    // A long run of "&" or of backslashes must not be re-scanned from each of its characters.
    // The "&" characters after the first are passed over and belong to its reference.
    const std::string ampersands(2'000'000, '&');
    EXPECT_EQ(unescape_html(ampersands + "lt;"), "<");
    EXPECT_EQ(unescape_html(ampersands + "x"), std::nullopt);
    const std::string backslashes(2'000'000, '\\');
    EXPECT_EQ(unescape_js(backslashes + "x61"), backslashes.substr(1) + "a");
}

}  // namespace
