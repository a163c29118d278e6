#include <gtest/gtest.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <random>
#include <string>

#include "platform/regex_syntax.hpp"

namespace {

using vorelin::platform::regex::certainly_parses;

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
