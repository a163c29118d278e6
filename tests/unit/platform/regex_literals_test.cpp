#include <gtest/gtest.h>

#include <re2/re2.h>

#include "platform/regex.hpp"
#include "platform/regex_literals.hpp"

namespace {

using vorelin::platform::regex::folds_onto_ascii;
using vorelin::platform::regex::lead_screen;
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
        // one clause per alternative, and how each begins
        {"(?:x\\sab|cd)", Clauses{{"ab", "cd"}, {"cd", "x"}}},
        {"sc(?:\\.exe)?\\s", Clauses{{"sc"}}},  // texts containing another are dropped
        {"[]x]y", Clauses{{"]y", "xy"}}},
        // Alternatives of which some are not exact: how each begins goes on with what follows,
        // beside the clauses read before.
        {"/(?:home|%\\w+%)/etc", Clauses{{"/etc"}, {"/%", "/home/etc"}, {"/"}}},
        {"x(?:ab|c.*d)", Clauses{{"xab", "xc"}, {"x"}, {"ab", "c"}}},
        {"a?(?:b|c\\d)e", Clauses{{"e"}, {"b", "c"}, {"be", "c"}}},
        {"(?:ab|c.*)x|ef(?:d\\s|g)", Clauses{{"efd", "efg", "x"}, {"abx", "c", "efd", "efg"}}},
        {"(?:ab|.c)x", Clauses{{"x"}, {"ab", "c"}}},  // a branch that begins with anything
        {"a*", std::nullopt},                         // may match the empty text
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

TEST(RegexLiterals, LeadScreenOnlyForAnOpenerBlanksAndAKnownStart) {
    for (const char* pattern : {
             ";(?:ls|cat)",       // no blanks in between: the literals say as much
             "\\s*ls",            // nothing before the blanks
             ";\\s*",             // nothing after them
             ";\\s*(?:ls)?",      // or something that may be empty
             ";\\s*.x",           // or may begin with anything
             ";\\s*[a-z]x",       // classes are anything
             ";\\s*(?: ls|cat)",  // may begin with a blank the screen would pass over
             ";\\s*(?:\\sls|cat)",
             "a|;\\s*ls",               // alternatives at the top
             "(?:;|x)+\\s*ls",          // openers of any length
             "(?:a b|;)\\s*ls",         // an opener with a blank in it
             "union\\s+select",         // or longer, a single word: a good literal itself
             ";?sleep\\s*\\(",          // the same word after an optional separator
             "ab1\\s+x",                // or not a word
             "a.bc\\s+x",               // nor a word after punctuation
             "(?:x|\\$\\(\\$)if\\s+x",  // nor after more than two characters of it
             "^\\s*ls",
             ";\\s*\\x41b",  // escapes not read
             ";\\s*(ls",     // unreadable
         }) {
        EXPECT_FALSE(lead_screen(pattern)) << pattern;
    }
}

// Each row: the screen's answer, and RE2's (which the screen must never deny).
TEST(RegexLiterals, LeadScreenAdmitsEveryMatch) {
    struct Row {
        const char* pattern;
        const char* text;
        bool admits;
    };
    const Row rows[] = {
        {";\\s*(?:ls|cat)", "a; ls -l", true},
        {";\\s*(?:ls|cat)", "a;\t\n\x0b\f\r CAT x", true},  // every ASCII blank, any case
        {";\\s*(?:ls|cat)", "ls; x", false},
        {";\\s*(?:ls|cat)", ";x ls", false},
        {";\\s*(?:ls|cat)", "; c", false},  // the text ends before a second character
        {";\\s*(?:ls|cat)", "; ca", true},  // the first two only: "t" is not looked at
        {"(?i:(?:&|\\$\\()\\s+(?:/+bin/+)?(?:sh|id)\\b)", "x $(  /bin/sh)", true},
        {"(?i:(?:&|\\$\\()\\s+(?:/+bin/+)?(?:sh|id)\\b)", "x $(  \tId)", true},
        {"(?i:(?:&|\\$\\()\\s+(?:/+bin/+)?(?:sh|id)\\b)", "x $ (sh) && (id)", false},
        {"(?i:(?:&|\\$\\()\\s+(?:/+bin/+)?(?:sh|id)\\b)", "&&$$( sh", true},
        {"(?:ab|c)\\s*x(?:y|$)", "c x", true},     // what follows may be a single character
        {"(?:ab|c)\\s*x(?:y|$)", "AB\tXz", true},  // a superset of the matches
        {"(?:ab|c)\\s*x(?:y|$)", "a xy", false},
        {"(?:;|-(?:-|\\.))\\s+(?:all|select)", "1; SELECT", true},
        {"(?:;|-(?:-|\\.))\\s+(?:all|select)", "1-.\tall", true},
        {"(?:;|-(?:-|\\.))\\s+(?:all|select)", "--(select)", false},
        // Words: whole, ignoring case (a case-sensitive expression only admits fewer), and an
        // opener ending with another (";if", "if") is covered by the shorter one.
        {";?(?:while|if|function)\\s*\\(", "x=1;IF\t(y)", true},
        {";?(?:while|if|function)\\s*\\(", "elif (", true},
        {";?(?:while|if|function)\\s*\\(", "while x(", false},
        {";?(?:while|if|function)\\s*\\(", "functio (", false},
        {";?(?:while|if|function)\\s*\\(", "a function", false},  // the text ends first
        {"(?:eval|Function)\\s*\\(", "Function (", true},
        {"(?:eval|Function)\\s*\\(", "evaluate(x)", false},
    };
    for (const Row& row : rows) {
        const auto screen = lead_screen(row.pattern);
        ASSERT_TRUE(screen) << row.pattern;
        EXPECT_EQ(screen->admits(row.text), row.admits) << row.pattern << " on " << row.text;
        const auto regex = vorelin::platform::regex::compile_for_ascii(row.pattern);
        if (vorelin::platform::regex::search(*regex, row.text)) {
            EXPECT_TRUE(screen->admits(row.text)) << row.pattern << " on " << row.text;
        }
    }
}

}  // namespace
