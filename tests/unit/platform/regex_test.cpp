#include "platform/regex.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "platform/utf8.hpp"

namespace {

using vorelin::platform::regex::compile;
using vorelin::platform::regex::CompileError;
using vorelin::platform::regex::matches_only_within;
using vorelin::platform::regex::rewrite_unicode_classes;
using vorelin::platform::regex::search;

constexpr const char* kWordClass = "(?-i:[\\p{L}\\p{M}\\p{Nd}\\p{Pc}])";
constexpr const char* kNonWordClass = "(?-i:[^\\p{L}\\p{M}\\p{Nd}\\p{Pc}])";

// Outside a class a shorthand becomes a whole class, kept out of case folding (its set is closed
// under it); inside, bare items.
TEST(RegexRewrite, ShorthandsInsideAndOutsideClasses) {
    struct Row {
        std::string pattern;
        std::string expected;
    };
    const std::string w = kWordClass;
    const std::string word_items = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";
    const std::vector<Row> rows = {
        {"\\d+", "(?-i:\\p{Nd})+"},
        {"a\\Db", "a(?-i:\\P{Nd})b"},
        {"\\w", w},
        {"\\W", kNonWordClass},
        {"[\\d.]", "[\\p{Nd}.]"},
        {"[^\\w@]", "[^" + word_items + "@]"},
        {"[\\D]", "[\\P{Nd}]"},
        // An escaped backslash is copied as it is; what follows it is plain text.
        {"\\\\s\\\\d", "\\\\s\\\\d"},
        {"\\\\\\d", "\\\\(?-i:\\p{Nd})"},
        // \Q...\E is literal text up to the first \E; an unterminated one runs to the end.
        {"\\Q\\d[\\E\\d", "\\Q\\d[\\E(?-i:\\p{Nd})"},
        {"\\Qa\\\\E\\d", "\\Qa\\\\E(?-i:\\p{Nd})"},
        {"\\Q\\w", "\\Q\\w"},
        // Class boundaries: POSIX classes, a leading ']' and an inner '[' do not end or open
        // classes, so the shorthand after them is still (or no longer) inside.
        {"[[:digit:]\\w]", "[[:digit:]" + word_items + "]"},
        {"[[:^space:]]\\w", "[[:^space:]]" + w},
        {"[]\\w]", "[]" + word_items + "]"},
        {"[^]\\w]\\w", "[^]" + word_items + "]" + w},
        {"[a\\]\\w]\\w", "[a\\]" + word_items + "]" + w},
        {"[[]\\w", "[[]" + w},
        // Everything else stays as written, \b included.
        {"\\b\\B\\A\\z\\pL\\p{Greek}\\x{41}\\.(?i:x)",
         "\\b\\B\\A\\z\\pL\\p{Greek}\\x{41}\\.(?i:x)"},
        {"", ""},
        {"abc\\", "abc\\"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(rewrite_unicode_classes(row.pattern), row.expected) << row.pattern;
    }
}

// Matching through compile: the rewritten classes see Unicode white space, digits and letters.
TEST(Regex, UnicodeAwareShorthands) {
    struct Row {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const char* ideographic_space = "\xE3\x80\x80";  // U+3000
    const char* no_break_space = "\xC2\xA0";         // U+00A0
    const char* next_line = "\xC2\x85";              // U+0085
    const char* zero_width_space = "\xE2\x80\x8B";   // U+200B, not white space
    const char* arabic_three = "\xD9\xA3";           // U+0663
    const std::vector<Row> rows = {
        {"^\\s$", ideographic_space, true},
        {"^\\s$", no_break_space, true},
        {"^\\s$", next_line, true},
        {"^\\s$", "\v", true},
        {"^\\s$", "\xE2\x80\xA8", true},  // U+2028
        {"^\\s$", zero_width_space, false},
        {"^\\s$", "a", false},
        {"^\\S$", ideographic_space, false},
        {"^\\S$", zero_width_space, true},
        {"^[\\s]$", next_line, true},
        {"^[^\\s]$", no_break_space, false},
        {"^[\\S]$", ideographic_space, false},
        {"^[\\S]$", "\xF0\x9F\x98\x80", true},  // U+1F600
        {"^[^\\S]$", ideographic_space, true},
        {"^\\d$", arabic_three, true},
        {"^\\D$", arabic_three, false},
        {"^[\\d]$", arabic_three, true},
        {"^[^\\d]$", arabic_three, false},
        {"^\\w+$", "h\xC3\xA9llo", true},              // é
        {"^\\w+$", "\xD0\x96\xD1\x83\xD0\xBA", true},  // Cyrillic
        {"^\\w+$", "\xE4\xB8\xAD\xE6\x96\x87", true},  // CJK
        {"^\\w+$", "e\xCC\x81_1", true},               // combining mark, connector, digit
        {"^\\w+$", arabic_three, true},
        {"^\\w+$", "a-b", false},
        {"^\\W$", "\xC3\xA9", false},
        {"^\\W$", "!", true},
        {"^\\W$", ideographic_space, true},
        {"^[\\W]$", "\xC3\xA9", false},
        {"^[\\W]$", arabic_three, false},
        {"^[\\W]$", "_", false},
        {"^[\\W]$", "!", true},
        {"^[\\W]$", ideographic_space, true},
        {"^[^\\W]$", "\xC3\xA9", true},
        // A dash after a class shorthand is a literal dash, as before the rewriting.
        {"^[\\s-a]+$", "-a\xE3\x80\x80 ", true},
        {"^[\\s-a]$", "b", false},
        {"^[\\w-]+$", "a-\xC3\xA9", true},
        // \b is a Unicode word boundary: a non-ASCII letter beside "foo" is part of its word.
        {"\\bfoo\\b",
         "\xC3\xA9"
         "foo\xC3\xA9",
         false},
        {"\\bfoo\\b", "afoo", false},
        // An escaped backslash before 's' is a backslash and an 's'.
        {"a\\\\s", "a\\s", true},
        {"a\\\\s", "a ", false},
        // Shapes of the rule tables.
        {"(?s)(?i:(?:exec\\s+?xp_cmdshell)|(?:from\\W+information_schema\\.))",
         "EXEC\xE3\x80\x80xp_cmdshell", true},
        {"(?s)(?i:(?:exec\\s+?xp_cmdshell)|(?:from\\W+information_schema\\.))",
         "from\xC2\xA0information_schema.tables", true},
        {"(?i)[\"'`\\d]\\s+(or|and)\\s+\\S+", "\xD9\xA3\xC2\xA0OR\xC2\x85x", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pattern);
        const auto re = compile(row.pattern);
        EXPECT_EQ(search(*re, row.text), row.matches) << row.text;
    }
}

TEST(Regex, CompileOptionsAndErrors) {
    EXPECT_EQ(compile("(a)(b)")->NumberOfCapturingGroups(), 0);
    EXPECT_EQ(compile("(a)(b)", {.captures = true})->NumberOfCapturingGroups(), 2);
    EXPECT_FALSE(search(*compile("abc"), "xABCx"));
    EXPECT_TRUE(search(*compile("abc", {.case_insensitive = true}), "xABCx"));
    EXPECT_TRUE(search(*compile("(?i)abc"), "xABCx"));
    // Dot does not cross a line feed unless the expression says so.
    EXPECT_FALSE(search(*compile("a.b"), "a\nb"));
    EXPECT_TRUE(search(*compile("(?s)a.b"), "a\nb"));

    EXPECT_THROW(compile("(ab"), CompileError);
    EXPECT_THROW(compile("a(?=b)"), CompileError);  // no look-around
    EXPECT_THROW(compile("(a)\\1"), CompileError);  // no back-references
    try {
        compile("[a");
        FAIL() << "no error";
    } catch (const CompileError& e) {
        EXPECT_EQ(std::string(e.what()), "missing ]: [a");
    }
}

TEST(Regex, SearchTakesAnyBytes) {
    const auto re = compile("\\s\\w");
    EXPECT_FALSE(search(*re, std::string("\xFF\xFE\0\x80", 4)));
    EXPECT_TRUE(search(*re, std::string("\xFF \xC3\xA9", 4)));
    EXPECT_FALSE(search(*re, ""));
}

}  // namespace

namespace {

using vorelin::platform::regex::compile_for_ascii;
using vorelin::platform::utf8::is_ascii;

// On ASCII text the ASCII program answers as the Unicode one does: every shorthand inside and
// outside classes, negated too, boundaries at the edges and inside, VT as white space (RE2's own
// \s leaves it out), "." under (?s), case folding. Every text is tried against every expression,
// each character of the alphabet at every position of short texts.
TEST(RegexAscii, AnswersAsTheUnicodeProgramOnAsciiText) {
    const char* const patterns[] = {
        "\\d+x",
        "\\D\\d",
        "a\\sb",
        "a\\Sb",
        "\\w\\W\\w",
        "[\\s(]+z",
        "[^\\w]q",
        "[\\S]{3}",
        "[\\W-]",
        "[\\D_]y",
        "\\bab\\b",
        "\\Bb\\B",
        "(?i)k\\s*S",
        "(?s)a.{0,3}b",
        "x\\b",
        "\\bx",
        "(?i:union\\s+select)",
        "^\\w+$",
        "[^\\s\\d]{2}",
    };
    const std::string alphabet = std::string("ab xq_9(-zSkKy\t\n\r\f") + '\x0B' + '\x7F' + '\0';
    std::vector<std::string> texts = {"", "union \x0B select", "UNION\tSELECT",
                                      "a\x0B"
                                      "b"};
    for (char c1 : alphabet) {
        for (char c2 : alphabet) {
            for (char c3 : std::string("ab9 _")) texts.push_back(std::string{c1, c2, c3});
        }
    }
    for (const char* p : patterns) {
        const auto unicode = compile(p);
        const auto ascii = compile_for_ascii(p);
        for (const std::string& t : texts) {
            ASSERT_TRUE(is_ascii(t));
            EXPECT_EQ(search(*ascii, t), search(*unicode, t)) << p << " on \"" << t << '"';
        }
    }
}

TEST(RegexAscii, AsciiTestAndRefusals) {
    EXPECT_TRUE(is_ascii(""));
    EXPECT_TRUE(is_ascii("plain text of more than eight bytes\x7F"));
    EXPECT_FALSE(is_ascii("cat\xC3\xA9gorie"));
    EXPECT_FALSE(is_ascii("seventeen bytes..\x80"));  // past the eight-byte steps
    EXPECT_THROW(compile_for_ascii("(unclosed"), CompileError);
    EXPECT_THROW(compile_for_ascii("[\\b]"), CompileError);  // as `compile` refuses it
    EXPECT_THROW(compile("[\\b]"), CompileError);
}

// An expression said to match only within a text never matches a piece of a text it does not
// match: checked on every piece of texts chosen to meet its anchors and boundaries. Where it may
// test the position (or the syntax is not plainly read), the answer is no.
TEST(Regex, MatchesOnlyWithinReadsAnchorsAndBoundaries) {
    struct Row {
        const char* pattern;
        bool only_within;
    };
    const Row rows[] = {
        {"or\\s+1=1", true},  {"[\\w.$]*=\\(", true},  // "$" inside a class
        {"[^]^$]+x", true},                            // a leading "]" stands for itself
        {"a\\$b\\^", true},                            // escaped anchors
        {"\\x5c\\\\b", true},                          // an escaped backslash before "b"
        {"^select", false},   {"select$", false},     {"\\bor\\b", false},
        {"o\\Br", false},     {"\\Aab", false},       {"ab\\z", false},
        {"(?m)a|b", true},    {"x[^]$", false},  // unclosed class: not plainly read
        {"\\Q^\\E", false},                      // quoted text: not read
        {"a\\", false},                          // trailing backslash
    };
    const std::vector<std::string> texts = {"xor 1=1",  "cor x", "or",   "select1",
                                            "1 select", "ab",    "xab",  "abx",
                                            "@a.b=(x",  "zzx",   "a$b^c"};
    for (const Row& row : rows) {
        EXPECT_EQ(matches_only_within(row.pattern), row.only_within) << row.pattern;
        if (!row.only_within) continue;
        const auto re = compile(row.pattern);
        for (const std::string& text : texts) {
            if (search(*re, text)) continue;
            for (std::size_t from = 0; from <= text.size(); ++from) {
                for (std::size_t to = from; to <= text.size(); ++to) {
                    EXPECT_FALSE(search(*re, std::string_view(text).substr(from, to - from)))
                        << row.pattern << " in a piece of \"" << text << '"';
                }
            }
        }
    }
}

}  // namespace
