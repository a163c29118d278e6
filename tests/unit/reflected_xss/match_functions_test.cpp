#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/evaluation/rules/reflected_xss/js_string_parser.hpp"
#include "core/evaluation/rules/reflected_xss/match_functions.hpp"

namespace {

namespace mf = vorelin::evaluation::rules::reflected_xss::match_functions;
namespace parser = mf::js_string_parser;

// The score of `fn` for the first occurrence of `keyword` in `text`.
float at_first(decltype(&mf::is_tag_name) fn, std::string_view keyword, std::string_view text) {
    const std::size_t start = text.find(keyword);
    EXPECT_NE(start, std::string_view::npos) << text;
    return fn(keyword, text, start, start + keyword.size(), nullptr);
}

TEST(IsTagName, TagOpenedByLessThanAndClosedByGreaterThanOrSpace) {
    const struct {
        std::string_view keyword;
        std::string text;
        float expected;
    } cases[] = {
        {"script", "<script>", 90.0f},
        {"script", "<script\t>", 90.0f},
        {"iframe", "< iframe src=x", 90.0f},
        {"object", "<object\n", 90.0f},
        {"script", "<\xe3\x80\x80script ", 90.0f},  // ideographic space before the name
        {"script", "<script\xc2\xa0", 90.0f},       // no-break space after it
        {"script", "x <  \t script>", 90.0f},
        {"SCRIPT", "<SCRIPT>", 90.0f},
        {"script", "<script", 0.0f},  // nothing after the name
        {"script", "x<script", 0.0f},
        {"script", "<scripts>", 0.0f},
        {"script", "script>", 0.0f},   // nothing before the name
        {"script", " script>", 0.0f},  // only white space before it
        {"script", "a script>", 0.0f},
        {"script", "<script/>", 0.0f},
        {"script", "\xc3\xa9script>", 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(at_first(mf::is_tag_name, c.keyword, c.text), c.expected) << c.text;
    }
}

TEST(EnsureCaseSensitive, ExactBytesOnly) {
    const std::string exact = "setTimeout('x', 100)";
    const std::string other = "SetTimeout('x', 100)";
    EXPECT_EQ(mf::ensure_case_sensitive("setTimeout", exact, 0, 10), 90.0f);
    EXPECT_EQ(mf::ensure_case_sensitive("setTimeout", other, 0, 10), 0.0f);
    EXPECT_EQ(mf::ensure_case_sensitive("!![]", "x=!![]", 2, 6), 90.0f);
}

TEST(MatchFunctions, OffsetsOffCharacterBoundariesAreAnInternalFailure) {
    const std::string text = "<\xc3\xa9script>";
    EXPECT_THROW(mf::is_tag_name("script", text, 2, 9), vorelin::Error);  // inside "é"
    EXPECT_THROW(mf::is_tag_name("script", text, 3, 3), vorelin::Error);  // empty
    EXPECT_THROW(mf::ensure_case_sensitive("x", text, 3, 99), vorelin::Error);
    EXPECT_THROW(mf::is_object_method_call("x", text, 0, 2), vorelin::Error);
    // A stray byte of malformed text is a character of its own.
    const std::string stray = "<script\x80>";
    EXPECT_EQ(mf::is_tag_name("script", stray, 1, 7), 0.0f);
    EXPECT_EQ(mf::ensure_case_sensitive("ript", stray, 3, 7), 90.0f);
}

TEST(IsObjectMethodCall, DotCalls) {
    const struct {
        std::string text;
        float expected;
    } cases[] = {
        {"window.alert(1)", 90.0f},
        {"window . foo`x`", 90.0f},
        {"window.abc (1)", 90.0f},
        {"window.\xc3\xa9t\xc3\xa9(1)", 90.0f},  // Unicode word characters
        {"window.ab(1)", 0.0f},
        {"window.location.href", 0.0f},
        {"window.alert", 0.0f},
        {"window", 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(at_first(mf::is_object_method_call, "window", c.text), c.expected) << c.text;
    }
}

TEST(IsObjectMethodCall, BracketChains) {
    const struct {
        std::string text;
        float expected;
    } cases[] = {
        {"window['alert'](1)", 90.0f},
        {"window[ 'al' /*x*/ + 'ert' ](1)", 90.0f},
        {"window[\"al\"+\"ert\"](1)", 90.0f},
        {"window[`x` ]", 90.0f},
        {"window[/alert/.source](1)", 90.0f},
        {"window[/*x*/]", 90.0f},
        {"window[//x\n]", 90.0f},
        {"window[1+'a']", 90.0f},
        {"window[0 ]", 90.0f},
        {"window['a\\'b']", 90.0f},
        {"window [\n'x'\n]", 90.0f},
        {"window[x]", 0.0f},
        {"window['a'b]", 0.0f},
        {"window['a'+x]", 0.0f},
        {"window[0]", 0.0f},
        {"window['abc", 0.0f},
        {"window[", 0.0f},
        {"window[ ", 0.0f},
        {"window[/alert/.sourc](1)", 0.0f},
        {"window[/*x]", 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(at_first(mf::is_object_method_call, "window", c.text), c.expected) << c.text;
    }
}

TEST(JsStringParser, LastEndOfTheChain) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"'al'+'ert'](1)", 10},
        {"`x` ]", 3},
        {"/alert/.source](1)", 14},
        {"'a'+x]", 3},
        {"0]", 0},
        {"0 ]", 1},     // the blank after a number ends it
        {"12+'a'", 6},  // "+" after a number records its end, the string then ends the chain
        {"12+", 2},
        {"12", 2},       // a number running to the end is complete
        {"12/*c*/", 2},  // ... measured at its last digit
        {"'abc", 0},
        {"/*x*/]", 5},
        {"/*/]", 3},  // the "*" of "/*" can close the comment
        {"//x\n]", 4},
        {"'a'/*c", 3},
        {"'a\\'b'", 6},
        {"\xe2\x80\x83'x'", 6},  // Unicode white space before a token
        {"/a/ .source", 11},
        {"x", 0},
        {"", 0},
    };
    for (const auto& [s, expected] : cases) {
        EXPECT_EQ(parser::scan(s), expected) << s;
    }
}

TEST(JsStringParser, MemoTakesOverExactLastEnds) {
    // Scans from every position of texts made of chain material, in increasing order as keyword
    // occurrences come: the memo must give exactly the last_end of a fresh scan.
    const std::vector<std::string> pieces = {"'", "\"", "`",  "+",  "+",  "7", "7",       " ", "\n",
                                             "/", "*",  "/*", "*/", "//", "]", ".source", "\\"};
    std::mt19937 rng(99);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::size_t take_overs = 0;
    // Numbers that run to the end of the text, measured at their last digit, too.
    std::vector<std::string> texts = {std::string(300, '7'),
                                      "'a'+" + std::string(300, '7') + "/*c*/",
                                      std::string(200, '7') + "//" + std::string(200, '7')};
    for (int round = 0; round < 40; ++round) {
        std::string text;
        while (text.size() < 600) text += pieces[pick(rng)];
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        parser::ScanMemo memo(true);
        for (std::size_t from = 0; from < text.size(); ++from) {
            ASSERT_EQ(parser::scan_from(text, from, &memo), parser::scan_from(text, from, nullptr))
                << "from " << from << " in " << text;
        }
        take_overs += memo.take_overs();
    }
    EXPECT_GT(take_overs, 0u);
}

// Every occurrence of "window", in order, as the matcher would pass them.
std::vector<float> verdicts(const std::string& text, mf::MatchScratch* scratch) {
    std::vector<float> out;
    for (std::size_t at = text.find("window"); at != std::string::npos;
         at = text.find("window", at + 6)) {
        out.push_back(mf::is_object_method_call("window", text, at, at + 6, scratch));
    }
    return out;
}

TEST(IsObjectMethodCall, SharedScanMemoGivesTheSameVerdicts) {
    // Texts built from the scanner's own vocabulary, with many occurrences so that the scans
    // overlap; the memo records from the first scan, so every take-over is exercised.
    const std::vector<std::string> pieces = {
        "window[", "window [ ", "'",    "'",       "\"", "`", "+",       "+",
        "1",       "23",        " ",    "\n",      "/",  "*", "/*",      "*/",
        "//",      "]",         "](1)", ".source", "\\", "a", "window.", "\xe3\x80\x80"};
    std::mt19937 rng(1234);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::size_t qualifying = 0;
    std::size_t take_overs = 0;
    for (int round = 0; round < 150; ++round) {
        std::string text;
        while (text.size() < 1500) text += pieces[pick(rng)];
        mf::MatchScratch scratch{parser::ScanMemo(true)};
        const auto with_memo = verdicts(text, &scratch);
        EXPECT_EQ(with_memo, verdicts(text, nullptr)) << text;
        for (float v : with_memo) qualifying += v > 0.0f;
        take_overs += scratch.scans.take_overs();
    }
    // The texts do contain qualifying chains, and scans did take over earlier outcomes.
    EXPECT_GT(qualifying, 0u);
    EXPECT_GT(take_overs, 0u);
}

TEST(IsObjectMethodCall, OverlappingChainsStayLinear) {
    // Each occurrence starts a chain that runs to the end of the text, through the line comments
    // the other occurrences sit in. Without the memo this is quadratic.
    std::string text;
    for (int i = 0; i < 100'000; ++i) text += "1+//window[\n";
    text += "1;";
    mf::MatchScratch scratch;
    for (float v : verdicts(text, &scratch)) ASSERT_EQ(v, 0.0f);
    EXPECT_GT(scratch.scans.take_overs(), 50'000u);

    std::string comments;
    for (int i = 0; i < 100'000; ++i) comments += "window[/*";
    mf::MatchScratch scratch2;
    for (float v : verdicts(comments, &scratch2)) ASSERT_EQ(v, 0.0f);
}

}  // namespace
