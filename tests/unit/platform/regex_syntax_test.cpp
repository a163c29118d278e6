#include <gtest/gtest.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <optional>
#include <random>
#include <string>
#include <utility>

#include "platform/regex_syntax.hpp"

namespace {

using vorelin::platform::regex::certainly_parses;
using vorelin::platform::regex::counted_repeat;
using vorelin::platform::regex::CountedRepeat;

// What the tables' syntax check asks of RE2 when the quick reader is unsure.
bool re2_parses(const std::string& pattern) {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_log_errors(false);
    RE2::Set set(options, RE2::UNANCHORED);
    return set.Add(pattern, nullptr) >= 0;
}

TEST(RegexSyntax, VouchesOnlyForWhatRe2Parses) {
    struct Case {
        const char* pattern;
        bool vouched;
        bool parses;  // RE2's own answer
    };
    const Case cases[] = {
        {"", true, true},
        {"(?s)(?i:union\\s*(?:all|distinct|[(!@]*)?\\s*[(\\[]*\\s*select)", true, true},
        {"[\\\\/]{2}(\\?|\\.)[\\\\/]", true, true},
        {"a{2,3}b{,3}c{4}?d*?|x{1000}", true, true},
        {"[]a][^]b][a-][-a][\\d-]", true, true},
        {"\\bword\\B\\Aa\\z\\n\\t", true, true},
        {"(x{10}){100}", true, true},
        {"a|||b()", true, true},
        {"a{01}b{1,02}c{ 1}", true, true},  // literal braces, as RE2 reads them
        {"^[\\s\\x00]*=|\\x41[\\x00-\\x7f]", true, true},
        // Broken: RE2 refuses every one of these, and its message must name the error.
        {"(a", false, false},
        {"a)", false, false},
        {"a**", false, false},
        {"a*+", false, false},
        {"*a", false, false},
        {"a|*", false, false},
        {"{2}a", false, false},
        {"x{1001}", false, false},
        {"x{3,2}", false, false},
        {"(x{10}){101}", false, false},
        {"[z-a]", false, false},
        {"[a", false, false},
        {"[a-\\d]", false, false},
        {"[\\x7f-\\x00]", false, false},
        {"\\x4", false, false},
        {"\\q", false, false},
        {"\\1", false, false},
        {"a\\", false, false},
        {"(?x", false, false},
        {"(?i-)", false, false},
        {"(?P<n", false, false},
        {"\xff", false, false},
        {"(?i)*", false, false},
        // Valid but outside the quick reader: RE2 decides.
        {"\\p{L}\\x41\\Qa.b\\E", false, true},
        {"(?P<name>a)", false, true},
        {"[[:alpha:]]", false, true},
        {"caf\xC3\xA9", false, true},
        {"(?)", false, true},
        {"\\x{41}", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(certainly_parses(c.pattern), c.vouched) << c.pattern;
        EXPECT_EQ(re2_parses(c.pattern), c.parses) << c.pattern;
    }
}

// Every reader of the tables' syntax takes its counted repetitions from here: a "{" RE2 reads
// as a literal must not become a repetition (the required literals of "ab{02}c" would then be
// "abbc", and the search skipped for the very text the expression matches).
TEST(RegexSyntax, CountedRepeatReadsAsRe2Does) {
    struct Case {
        const char* text;
        std::optional<std::pair<long, long>> counts;
        std::size_t end;
    };
    constexpr long kCeiling = CountedRepeat::kCountCeiling;
    const Case cases[] = {
        {"{2}x", std::pair{2L, 2L}, 3},
        {"{0}", std::pair{0L, 0L}, 3},
        {"{2,}", std::pair{2L, -1L}, 4},
        {"{2,5}", std::pair{2L, 5L}, 5},
        {"{10,0}", std::pair{10L, 0L}, 6},  // reversed: a repetition RE2 then refuses
        {"{123456789012}", std::pair{kCeiling, kCeiling}, 14},
        {"{02}", std::nullopt, 0},
        {"{2,05}", std::nullopt, 0},
        {"{,3}", std::nullopt, 0},
        {"{ 2}", std::nullopt, 0},
        {"{2 }", std::nullopt, 0},
        {"{2", std::nullopt, 0},
        {"{2,", std::nullopt, 0},
        {"{}", std::nullopt, 0},
        {"x", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto repeat = counted_repeat(c.text, 0);
        ASSERT_EQ(repeat.has_value(), c.counts.has_value()) << c.text;
        if (!repeat) continue;
        EXPECT_EQ(std::pair(repeat->min, repeat->max), *c.counts) << c.text;
        EXPECT_EQ(repeat->end, c.end) << c.text;
    }
    EXPECT_FALSE(counted_repeat("a{2}", 0));
    EXPECT_EQ(counted_repeat("a{2}", 1)->end, 4u);
    EXPECT_FALSE(counted_repeat("a{2}", 9));
}

// Short expressions made of the syntax's special characters: whatever the quick reader vouches
// for, RE2 must parse, or a broken table would pass its check and fail on a request instead.
TEST(RegexSyntax, NeverVouchesForAnExpressionRe2Refuses) {
    static constexpr char kAlphabet[] =
        "ab-_^$.|()[]{}*+?,:019\\dswbBAzqpxPi<>"
        "fx";
    std::mt19937 random(20261214);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::uniform_int_distribution<int> length(1, 10);
    int vouched = 0;
    for (int round = 0; round < 200000; ++round) {
        std::string pattern;
        for (int n = length(random); n > 0; --n) pattern += kAlphabet[pick(random)];
        if (!certainly_parses(pattern)) continue;
        ++vouched;
        ASSERT_TRUE(re2_parses(pattern)) << pattern;
    }
    EXPECT_GT(vouched, 1000);  // the alphabet reaches the accepted syntax, not only errors
}

}  // namespace
