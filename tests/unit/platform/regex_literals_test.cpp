#include <gtest/gtest.h>

#include "platform/regex_literals.hpp"

namespace {

using platform::regex::folds_onto_ascii;
using platform::regex::required_literals;
using Texts = std::vector<std::string>;

struct Case {
    const char* pattern;
    std::optional<Texts> texts;
};

TEST(RegexLiterals, ReadsANecessaryConditionOffTheSyntax) {
    const Case cases[] = {
        {"abc", Texts{"abc"}},
        {"(?i)ABC", Texts{"abc"}},               // lower case, looked for ignoring case
        {"union\\s*select", Texts{"select"}},    // the longer of two required words
        {"(?:ab|cd)ef", Texts{"abef", "cdef"}},  // alternatives joined with what follows
        {"a|bc", Texts{"a", "bc"}},
        {"[ab]c", Texts{"ac", "bc"}},  // small classes spelled out
        {"[a-z]x", Texts{"x"}},        // large classes are any character
        {"[^a]bc", Texts{"bc"}},
        {"\\bfoo\\b", Texts{"foo"}},  // zero-width assertions
        {"^a\\.b$", Texts{"a.b"}},
        {"x(?:ab)?y", Texts{"xaby", "xy"}},
        {"(?:ab)+", Texts{"ab"}},
        {"a{2,3}bc", Texts{"bc"}},  // one condition: the better one
        {"a{,3}", Texts{"a{,3}"}},  // not a repetition: literal braces
        {"\\Qa.b\\E", Texts{"a.b"}},
        {"(?P<n>ab)(?s:.)cde", Texts{"cde"}},
        {"sc(?:\\.exe)?\\s", Texts{"sc"}},  // texts containing another are dropped
        {"[]x]y", Texts{"]y", "xy"}},
        {"a*", std::nullopt},  // may match the empty text
        {"\\d+", std::nullopt},
        {"a|.", std::nullopt},    // one alternative needs nothing
        {"\\x41", std::nullopt},  // escapes not read count as anything
        {"\\xe9\\x{e9}", std::nullopt},
        {"\xC3\xA9t\xC3\xA9", Texts{"t"}},  // non-ASCII characters too
        {"(a", std::nullopt},               // unreadable: no condition
        {"a\\E", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(required_literals(c.pattern), c.texts) << c.pattern;
    }
}

TEST(RegexLiterals, CharactersFoldedOntoAsciiLetters) {
    EXPECT_TRUE(folds_onto_ascii("\xE2\x84\xAAill"));  // KELVIN SIGN
    EXPECT_TRUE(folds_onto_ascii("\xC5\xBFleep"));     // LONG S
    EXPECT_FALSE(folds_onto_ascii("kill sleep \xC3\xA9"));
}

}  // namespace
