#include <gtest/gtest.h>

#include "platform/regex_literals.hpp"

namespace {

using vorelin::platform::regex::folds_onto_ascii;
using vorelin::platform::regex::required_literals;
using Texts = std::vector<std::string>;
using Clauses = std::vector<Texts>;

struct Case {
    const char* pattern;
    std::optional<Clauses> clauses;
};

TEST(RegexLiterals, ReadsNecessaryConditionsOffTheSyntax) {
    const Case cases[] = {
        {"abc", Clauses{{"abc"}}},
        {"(?i)ABC", Clauses{{"abc"}}},  // lower case, looked for ignoring case
        {"union\\s*select", Clauses{{"select"}, {"union"}}},  // both words, the longer first
        {"(?:ab|cd)ef", Clauses{{"abef", "cdef"}}},  // alternatives joined with what follows
        {"a|bc", Clauses{{"a", "bc"}}},
        {"[ab]c", Clauses{{"ac", "bc"}}},  // small classes spelled out
        {"[a-z]x", Clauses{{"x"}}},        // large classes are any character
        {"[^a]bc", Clauses{{"bc"}}},
        {"\\bfoo\\b", Clauses{{"foo"}}},  // zero-width assertions
        {"^a\\.b$", Clauses{{"a.b"}}},
        {"x(?:ab)?y", Clauses{{"xaby", "xy"}}},
        {"(?:ab)+", Clauses{{"ab"}}},
        {"a{2,3}bc", Clauses{{"bc"}, {"a"}}},
        {"a{,3}", Clauses{{"a{,3}"}}},      // not a repetition: literal braces
        {"ab{02}c", Clauses{{"ab{02}c"}}},  // nor is a count with a leading zero
        {"\\Qa.b\\E", Clauses{{"a.b"}}},
        {"(?P<n>ab)(?s:.)cde", Clauses{{"cde"}, {"ab"}}},
        {"a\\sb\\sc\\sd\\se", Clauses{{"a"}, {"b"}, {"c"}}},  // at most three, the best first
        {"(?:x\\sab|cd)", Clauses{{"ab", "cd"}}},             // one clause per alternative
        {"sc(?:\\.exe)?\\s", Clauses{{"sc"}}},  // texts containing another are dropped
        {"[]x]y", Clauses{{"]y", "xy"}}},
        {"a*", std::nullopt},  // may match the empty text
        {"\\d+", std::nullopt},
        {"a|.", std::nullopt},    // one alternative needs nothing
        {"\\x41", std::nullopt},  // escapes not read count as anything
        {"\\xe9\\x{e9}", std::nullopt},
        {"\xC3\xA9t\xC3\xA9", Clauses{{"t"}}},  // non-ASCII characters too
        {"(a", std::nullopt},                   // unreadable: no condition
        {"a\\E", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(required_literals(c.pattern), c.clauses) << c.pattern;
    }
}

TEST(RegexLiterals, CharactersFoldedOntoAsciiLetters) {
    EXPECT_TRUE(folds_onto_ascii("\xE2\x84\xAAill"));  // KELVIN SIGN
    EXPECT_TRUE(folds_onto_ascii("\xC5\xBFleep"));     // LONG S
    EXPECT_FALSE(folds_onto_ascii("kill sleep \xC3\xA9"));
}

}  // namespace
