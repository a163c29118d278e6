/*
 * Checks a matcher built from a table of pattern rows, first with the shipped table and then with
 * a small one made for these tests. The shipped half pins the layout: row order, the list of
 * distinct keywords, and the map from each keyword to the rows that list it. A position in the
 * keyword list is also the position in that map, so the tests look a keyword up once and use the
 * result for both. The second half runs texts through get_matches with scores low enough that
 * several hits must add up. The last test builds a matcher from a bad expression and expects an
 * error.
 */
#include <re2/re2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/evaluation/rules/reflected_xss/matcher.hpp"

namespace {

using namespace vorelin::evaluation::rules::reflected_xss;
using vorelin::evaluation::match_engine::Finding;
using vorelin::evaluation::match_engine::Findings;

// The static is built on the first call and lives until the program ends, so the tests share one
// matcher and may keep references into it.
const XssMatcher& shipped() {
    static const XssMatcher matcher(xss_pattern_definitions());
    return matcher;
}

std::size_t index_of(std::string_view keyword) {
    const auto& keywords = shipped().keywords();
    const auto it = std::find(keywords.begin(), keywords.end(), keyword);
    EXPECT_NE(it, keywords.end()) << keyword;
    return static_cast<std::size_t>(it - keywords.begin());
}

TEST(XssMatcher, FifteenRowsInTableOrder) {
    // The position in this list is the row number that the keyword map tests below use, so
    // inserting or moving a row shifts those numbers too.
    const std::vector<std::pair<std::string_view, XssPatternType>> expected = {
        {"BAD-EVENT_HANDLERS-1", XssPatternType::RegexAfterKeyword},
        {"ANGULAR-CONTEXT-BREAK", XssPatternType::Regex},
        {"BAD-JS-OBJECT", XssPatternType::MatchFunction},
        {"PIDS-XSS-38A", XssPatternType::MatchFunction},
        {"CSS-REMOTE-URL-1", XssPatternType::RegexAfterKeyword},
        {"CSS-REMOTE-URL-2", XssPatternType::RegexAfterKeyword},
        {"STYLE-IMPORTS", XssPatternType::RegexAfterKeyword},
        {"BAD-JS-FUNCTION-CALL-1", XssPatternType::RegexAfterKeyword},
        {"BAD-JS-FUNCTION-CALL-2", XssPatternType::RegexAfterKeyword},
        {"EVALUATORS-XSS-3", XssPatternType::RegexAfterKeyword},
        {"EVALUATORS-XSS-Function-Definitions", XssPatternType::RegexAfterKeyword},
        {"EVALUATORS-XSS-Lambda-Definitions", XssPatternType::RegexAfterKeyword},
        {"DATA-URI-1", XssPatternType::RegexAfterKeyword},
        {"TESSARYN-XSS-KEYWORDS-1", XssPatternType::Keyword},
        {"TESSARYN-XSS-KEYWORDS-2", XssPatternType::MatchFunction},
    };
    const auto& patterns = shipped().patterns();
    ASSERT_EQ(patterns.size(), expected.size());
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        EXPECT_EQ(patterns[i].id, expected[i].first);
        EXPECT_EQ(patterns[i].pattern_type, expected[i].second) << patterns[i].id;
        // Row 1, ANGULAR-CONTEXT-BREAK, is the one row with no keywords; it depends on its
        // required characters instead.
        EXPECT_EQ(patterns[i].has_keywords, i != 1) << patterns[i].id;
        // 90 is also the total at which the summing test below stops, so one hit scored from the
        // table is enough here.
        EXPECT_EQ(patterns[i].score, 90.0f);
        const bool has_regex = patterns[i].pattern_type == XssPatternType::Regex ||
                               patterns[i].pattern_type == XssPatternType::RegexAfterKeyword;
        // A regex must be present for exactly the two regex types. The dereference below relies on
        // the same condition.
        EXPECT_EQ(static_cast<bool>(patterns[i].regex), has_regex) << patterns[i].id;
        // Compiled when first searched: every shipped expression must compile.
        if (has_regex) {
            // RE2 does not throw on a bad expression; it reports it through ok().
            EXPECT_TRUE(patterns[i].regex->ok()) << patterns[i].id;
        }
    }
    // The Angular row needs exactly these five characters ("." is not among them).
    const auto& angular = *patterns[1].required_all;
    EXPECT_EQ(std::u32string(angular.begin(), angular.end()), U"{})\"/");
}

TEST(XssMatcher, DistinctKeywordsInOrderOfFirstAppearance) {
    const auto& keywords = shipped().keywords();
    ASSERT_EQ(keywords.size(), 469u);
    // A set drops repeats, so an equal size proves that no keyword is listed twice.
    EXPECT_EQ(std::set<std::string_view>(keywords.begin(), keywords.end()).size(), 469u);
    EXPECT_EQ(keywords.front(), "charset");
    EXPECT_EQ(keywords[399], "onzoom");  // the last event handler
    EXPECT_EQ(keywords[400], "window");
    EXPECT_EQ(keywords.back(), "__proto__");
    // Row 8 repeats the function list and row 10 repeats "function": no new keywords.
    EXPECT_EQ(keywords[index_of("console.warn") + 1], "function");
    // Row 9 brings in "function", row 10 adds nothing, and so the "=>" of row 11 comes right after
    // it.
    EXPECT_EQ(keywords[index_of("function") + 1], "=>");
    const std::vector<std::string_view> script_schemes(keywords.begin() + 450,
                                                       keywords.begin() + 455);
    EXPECT_EQ(script_schemes,
              (std::vector<std::string_view>{"javascript:", "livescript:", "vbscript:", ".xss.ht",
                                             "expression("}));
    // Earlier-listed keywords win at the same position.
    EXPECT_LT(index_of("document.body"), index_of("document"));
    // "onfocus" is a prefix of "onfocusin". With leftmost-first matching, listing the shorter one
    // first would hide the longer one for good.
    EXPECT_LT(index_of("onfocusin"), index_of("onfocus"));
    for (std::string_view k : keywords) {
        EXPECT_EQ(k.find_first_of(" \t\n"), std::string_view::npos) << k;
        EXPECT_FALSE(k.empty());
    }
}

TEST(XssMatcher, KeywordsMapToTheRowsListingThem) {
    const auto& map = shipped().keyword_patterns();
    // One entry per distinct keyword, in the same order as keywords(), which is why index_of() can
    // index this map.
    ASSERT_EQ(map.size(), 469u);
    using Rows = std::vector<std::uint8_t>;
    // A keyword listed by two rows is stored once and carries both row numbers.
    EXPECT_EQ(map[index_of("alert")], (Rows{7, 8}));
    EXPECT_EQ(map[index_of("console.warn")], (Rows{7, 8}));
    EXPECT_EQ(map[index_of("function")], (Rows{9, 10}));
    EXPECT_EQ(map[index_of("onclick")], (Rows{0}));
    EXPECT_EQ(map[index_of("window")], (Rows{2}));
    EXPECT_EQ(map[index_of("script")], (Rows{3}));
    EXPECT_EQ(map[index_of("src")], (Rows{4}));
    EXPECT_EQ(map[index_of("cursor")], (Rows{5}));
    EXPECT_EQ(map[index_of("@import")], (Rows{6}));
    EXPECT_EQ(map[index_of("=>")], (Rows{11}));
    EXPECT_EQ(map[index_of("data:")], (Rows{12}));
    EXPECT_EQ(map[index_of(".xss.ht")], (Rows{13}));
    EXPECT_EQ(map[index_of("constructor.prototype")], (Rows{14}));
    std::size_t two_rows = 0;
    for (const Rows& rows : map) {
        ASSERT_FALSE(rows.empty());
        // Ascending row numbers keep table order when one keyword triggers several rows; the "foo"
        // case of the summing test depends on that order.
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
        // The comparison adds 1 for a keyword with two rows and 0 otherwise.
        two_rows += rows.size() == 2;
    }
    EXPECT_EQ(two_rows, 18u);  // the 17 functions and "function"
    EXPECT_EQ(shipped().keyword_automaton().match_kind(),
              vorelin::platform::aho_corasick::MatchKind::LeftmostFirst);
}

// ---- a table of our own: scores that need summing ----

vorelin::evaluation::rules::AsciiSet present_in(std::string_view text) {
    vorelin::evaluation::rules::AsciiSet present;
    // Plain char may be signed; without the cast a byte such as 0xC3 could turn negative before it
    // reaches add().
    for (char c : text) present.add(static_cast<unsigned char>(c));
    return present;
}

// `end` is the offset just past the keyword. For "num4" it is 3, text[3] is '4', and the score is
// 40. A keyword at the very end of the text, or one followed by a non-digit, scores 0.
float score_of_digit(std::string_view, std::string_view text, std::size_t, std::size_t end,
                     match_functions::MatchScratch*) {
    // The digit after the keyword, times ten.
    if (end >= text.size() || text[end] < '0' || text[end] > '9') return 0.0f;
    return static_cast<float>(text[end] - '0') * 10.0f;
}

// The table below holds spans over these arrays, not copies, so they need static lifetime.
constexpr std::array<std::string_view, 1> FOO = {"foo"};
constexpr std::array<std::string_view, 1> BAR = {"bar"};
// "foo" is listed here and in FOO, so a single occurrence triggers two rows.
constexpr std::array<std::string_view, 2> NUM = {"num", "foo"};
constexpr std::array<char32_t, 1> BANG = {'!'};
constexpr std::array<char32_t, 1> TILDE = {'~'};
constexpr std::array<char32_t, 1> E_ACUTE = {U'\u00e9'};
constexpr std::array<char32_t, 0> NOTHING = {};

// Scores stay under 90 except in the rows that must never fire, where a wrong hit would reach the
// threshold at once and show up in the results.
const std::array<XssPatternDefinition, 8> SUMMING_TABLE = {{
    {.pattern_type = XssPatternType::Keyword,
     .score = 50.0f,
     .id = "FOO",
     .keywords = std::span<const std::string_view>(FOO)},
    {.pattern_type = XssPatternType::Keyword,
     .score = 40.0f,
     .id = "BAR",
     .keywords = std::span<const std::string_view>(BAR)},
    {.pattern_type = XssPatternType::MatchFunction,
     .score = 0.0f,
     .match_function = score_of_digit,
     .id = "NUM",
     .keywords = std::span<const std::string_view>(NUM)},
    // Rows without keywords: a Regex row is searched, a Keyword row fires whatever its score.
    {.pattern_type = XssPatternType::Regex,
     .score = 5.0f,
     .regex = "zz",
     .id = "ZZ",
     .required_all = std::span<const char32_t>(BANG)},
    {.pattern_type = XssPatternType::Keyword,
     .score = 0.0f,
     .id = "TILDE",
     .required_any = std::span<const char32_t>(TILDE)},
    // Gates that never pass: a non-ASCII character, an empty list.
    {.pattern_type = XssPatternType::Keyword,
     .score = 90.0f,
     .id = "NEVER-1",
     .required_any = std::span<const char32_t>(E_ACUTE)},
    {.pattern_type = XssPatternType::Keyword,
     .score = 90.0f,
     .id = "NEVER-2",
     .required_all = std::span<const char32_t>(E_ACUTE)},
    {.pattern_type = XssPatternType::Keyword,
     .score = 90.0f,
     .id = "NEVER-3",
     .required_any = std::span<const char32_t>(NOTHING)},
}};

// Reduces findings to id and kind so they compare with a plain list. No result and an empty result
// both come out as an empty vector.
std::vector<std::pair<std::string_view, std::uint8_t>> findings_of(
    const std::optional<Findings>& findings) {
    std::vector<std::pair<std::string_view, std::uint8_t>> out;
    if (findings) {
        for (const Finding& f : *findings) out.emplace_back(f.id, f.kind);
    }
    return out;
}

TEST(XssMatcher, ScoresAddUpToTheThresholdAndStopThere) {
    // In "num4 foo5" below, NUM gives 40 and FOO 50, which makes 90, so NUM is not run for the
    // "foo". NUM's kind is 2 although its table score is 0: the kind follows the returned score.
    const XssMatcher matcher(SUMMING_TABLE);
    using F = std::vector<std::pair<std::string_view, std::uint8_t>>;
    auto run = [&](std::string_view text) {
        return findings_of(matcher.get_matches(text, present_in(text)));
    };
    // 50 + 40 reaches 90 at "bar"; the rest of the text is not looked at.
    EXPECT_EQ(run("foo bar foo"), (F{{"FOO", 2}, {"BAR", 2}}));
    // Below 90 in the end: what was found is dropped.
    EXPECT_EQ(run("foo"), F{});
    // 40 + 40 = 80 stays short of 90.
    EXPECT_EQ(run("bar bar"), F{});
    // The third hit makes 120. Repeated hits of one row each count and are each reported.
    EXPECT_EQ(run("bar bar bar"), (F{{"BAR", 2}, {"BAR", 2}, {"BAR", 2}}));
    // A match function gives its own score; "foo" triggers FOO before NUM (row order).
    EXPECT_EQ(run("num4 foo5"), (F{{"NUM", 2}, {"FOO", 2}}));
    // A score below 10 gives kind 0; a match function's 0 does not count.
    EXPECT_EQ(run("!zz num0 foo bar"), (F{{"ZZ", 0}, {"FOO", 2}, {"BAR", 2}}));
    EXPECT_EQ(run("zz foo bar"), (F{{"FOO", 2}, {"BAR", 2}}));  // ZZ's gate needs "!"
    // The bytes are "é" in UTF-8, so the character the NEVER rows ask for is in the text and they
    // still must not fire. TILDE is reported but adds 0, so FOO and BAR are both needed to reach
    // 90.
    EXPECT_EQ(run("~\xc3\xa9 foo bar"), (F{{"TILDE", 0}, {"FOO", 2}, {"BAR", 2}}));
}

TEST(XssMatcher, ExpressionThatDoesNotCompileFailsTheBuild) {
    // An unclosed group is invalid in RE2. The row has no keywords or gates, so the expression is
    // its only possible problem.
    const std::array<XssPatternDefinition, 1> broken = {{
        {.pattern_type = XssPatternType::Regex, .score = 90.0f, .regex = "(", .id = "BROKEN"},
    }};
    try {
        XssMatcher matcher(broken);
        // Reached only if the constructor returns: the error has to come from building the
        // matcher, before any text is searched.
        FAIL() << "built";
    } catch (const vorelin::Error& e) {
        // The message must name the row's id, so that a bad entry can be found in a long table.
        EXPECT_NE(e.message().find("BROKEN"), std::string::npos) << e.message();
    }
}

}  // namespace
