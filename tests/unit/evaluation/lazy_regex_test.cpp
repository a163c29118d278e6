// Pattern expressions are compiled when first searched: every expression of the rule tables must
// still compile, a syntax error must still fail the conversion with the pattern's id, and threads
// meeting an expression for the first time together must all get the one compiled expression.
#include <re2/re2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/agent_config/configuration.hpp"
#include "core/error.hpp"
#include "core/evaluation/match_engine/matches.hpp"

namespace {

using namespace vorelin::agent_config::definitions;
using namespace vorelin::evaluation::match_engine;

TEST(LazyRegex, EveryPatternOfEveryRuleCompiles) {
    std::size_t compiled = 0;
    for (const auto& slot : config().slots) {
        std::visit(
            [&](const auto& c) {
                if constexpr (requires { c.patterns; }) {
                    for (const Pattern& p : c.patterns) {
                        EXPECT_NO_THROW(EXPECT_TRUE(p.regex->ok()) << p.id) << p.id;
                        ++compiled;
                    }
                }
            },
            *slot);
    }
    EXPECT_GT(compiled, 40u);
}

TEST(LazyRegex, ASyntaxErrorStillFailsTheConversionWithItsId) {
    static const ProtoRegex defs[] = {{{}, std::nullopt, {}, "BROKEN", "(unclosed", 0, 1}};
    try {
        (void)convert_proto_regexes(defs);
        FAIL() << "converted";
    } catch (const vorelin::Error& e) {
        EXPECT_NE(e.message().find("pattern BROKEN does not compile"), std::string::npos)
            << e.message();
    }
}

// ASCII texts are searched with the ASCII program, others with the Unicode one: a word boundary
// sits between "cat" and "-" but not between "cat" and "é".
TEST(LazyRegex, EachTextGetsTheProgramThatAnswersForIt) {
    const LazyRegex regex("CAT", R"re(\bcat\b\s\w)re");
    struct Case {
        const char* text;
        bool found;
    };
    const Case cases[] = {
        {"a cat x", true},
        {"a cat-x", false},
        {"cat\x0Bx", true},             // VT is white space
        {"cat\xC2\xA0\xC3\xA9", true},  // so is U+00A0, and é a word character
        {"cat\xC3\xA9 x", false},       // no boundary after "cat"
        {"cat \xC3\xA9", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(regex.search(c.text), c.found) << c.text;
        EXPECT_EQ(RE2::PartialMatch(c.text, *regex), c.found) << c.text;  // the Unicode program
    }
}

// An expression that matches the empty text and looks at nothing outside its match matches every
// text without a search; one that tests an anchor is still searched. The answer is the same
// whichever program, ASCII or Unicode, a new expression compiles first.
TEST(LazyRegex, ExpressionsThatMatchEveryTextAndThoseThatDoNot) {
    struct Case {
        const char* pattern;
        const char* text;
        bool found;
    };
    const Case cases[] = {
        {"||", "abc", true},
        {"||", "\xC3\xA9t\xC3\xA9", true},
        {"x*", "", true},
        {"(?:a|)", "zzz", true},
        {"^$", "a", false},
        {"^$", "\xC3\xA9", false},
        {R"re(\A\z)re", "a", false},
        {R"re((?m)^$)re", "a\nb", false},
        {"(?:)$", "anything", true},
        {"a+", "bbb", false},
        {"\xC3\xA9?", "\xE2\x82\xAC", true},
    };
    for (const Case& c : cases) {
        for (const bool text_first : {true, false}) {
            const LazyRegex regex("EVERY", c.pattern);
            if (text_first) {
                EXPECT_EQ(regex.search(c.text), c.found) << c.pattern << " " << c.text;
            }
            for (const char* other : {"z", "\xC3\xA9"}) {
                EXPECT_EQ(regex.search(other), RE2::PartialMatch(other, *regex)) << c.pattern;
            }
            if (!text_first) {
                EXPECT_EQ(regex.search(c.text), c.found) << c.pattern << " " << c.text;
            }
        }
    }
}

TEST(LazyRegex, ThreadsCompilingTogetherShareOneExpression) {
    static const ProtoRegex defs[] = {
        {{}, std::nullopt, {}, "UNION", R"re((?i)union\s+select)re", 0, 1},
    };
    for (int round = 0; round < 20; ++round) {
        const auto patterns = convert_proto_regexes(defs);
        const Pattern copy = patterns[0];  // copies share the compiled expression
        std::atomic<bool> go{false};
        std::vector<const re2::RE2*> seen(8);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < seen.size(); ++t) {
            threads.emplace_back([&, t] {
                while (!go.load()) {
                }
                const Pattern& p = t % 2 ? copy : patterns[0];
                // Half the threads meet the ASCII program first, the others the Unicode one.
                if (t % 4 < 2) {
                    EXPECT_TRUE(p.regex.search("1 union select 2"));
                }
                seen[t] = &*p.regex;
                EXPECT_TRUE(p.regex.search("1 union\xC2\xA0select 2"));  // no-break space
                EXPECT_TRUE(p.regex.search("1 UNION\x0BSELECT 2"));
            });
        }
        go = true;
        for (auto& t : threads) t.join();
        for (const re2::RE2* r : seen) EXPECT_EQ(r, seen[0]);
        EXPECT_TRUE(RE2::PartialMatch("1 UNION  SELECT 2", *seen[0]));
    }
}

}  // namespace
