// \b and \B as Unicode word boundaries: what matches, the span `find` reports (never the
// neighbour a boundary consumed), the boundaries refused, and every expression the library
// compiles left without one RE2 would read as ASCII.
#include <re2/re2.h>

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "core/agent_config/configuration.hpp"
#include "core/agent_config/definitions.hpp"
#include "core/evaluation/rules/cmd_injection/worth_watching.hpp"
#include "platform/regex.hpp"
#include "platform/utf8.hpp"

namespace {

using vorelin::platform::regex::compile;
using vorelin::platform::regex::CompileError;
using vorelin::platform::regex::find;
using vorelin::platform::regex::rewrite_word_boundaries;
using vorelin::platform::regex::search;

// Characters worth putting beside a boundary.
constexpr const char* E_ACUTE = "\xC3\xA9";          // é, a letter
constexpr const char* COMBINING_ACUTE = "\xCC\x81";  // U+0301, a mark
constexpr const char* ARABIC_THREE = "\xD9\xA3";     // U+0663, a decimal digit
constexpr const char* NBSP = "\xC2\xA0";             // U+00A0, white space
constexpr const char* EN_DASH = "\xE2\x80\x93";      // U+2013, punctuation

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out += p;
    return out;
}

// The span of the first match as [start, end) byte offsets, or nothing.
using Span = std::optional<std::pair<std::size_t, std::size_t>>;

Span span_of(const re2::RE2& re, std::string_view text, std::size_t pos = 0) {
    const auto m = find(re, text, pos);
    if (!m) return std::nullopt;
    const auto start = static_cast<std::size_t>(m->data() - text.data());
    return std::make_pair(start, start + m->size());
}

TEST(WordBoundary, MatchesAndSpans) {
    struct Row {
        std::string pattern;
        std::string text;
        Span expected;
    };
    const std::string sql = "(?i)\\b(?:select|from|(pg_)?sleep)\\b";
    const std::string chained = "(?i:(?:&|;)\\s*(?:ls|touch[^;]|(?:ba|z)?sh))\\b";
    const std::string commands = "(?:;|&).*?(?i:cat|ls)\\b";
    const std::vector<Row> rows = {
        // A letter, mark or digit of any script on either side joins the word.
        {sql, cat({E_ACUTE, "select 1"}), std::nullopt},
        {sql, cat({"1 select", E_ACUTE}), std::nullopt},
        {sql, cat({"e", COMBINING_ACUTE, "select"}), std::nullopt},
        {sql, cat({ARABIC_THREE, "select"}), std::nullopt},
        {sql, "_select", std::nullopt},
        {sql, "selects", std::nullopt},
        // White space, punctuation or the edge of the text beside it do not.
        {sql, "select", std::make_pair(0, 6)},
        {sql, "x SELECT 1", std::make_pair(2, 8)},
        {sql, cat({NBSP, "select", NBSP}), std::make_pair(2, 8)},
        {sql, cat({EN_DASH, "from(", E_ACUTE}), std::make_pair(3, 7)},
        {sql, cat({"pg_sleep", E_ACUTE, " sleep"}), std::make_pair(11, 16)},
        {sql, "pg_sleep(1)", std::make_pair(0, 8)},
        // A command name followed by a letter is another word; one followed by space is not.
        {commands, cat({"Prix; cat", E_ACUTE, "gorie B"}), std::nullopt},
        {commands, cat({"; cat ", E_ACUTE}), std::make_pair(0, 5)},
        {commands, cat({"; cat", E_ACUTE, "gorie ls"}), std::make_pair(0, 15)},
        // A class of both kinds at the end: its word characters need a non-word one (or the end)
        // after them, its other characters a word character.
        {chained, cat({"; touch", E_ACUTE}), std::make_pair(0, 9)},
        {chained, "; toucha b", std::make_pair(0, 8)},
        {chained, cat({"; touch ", E_ACUTE}), std::make_pair(0, 8)},
        {chained, "; touch  ", std::nullopt},
        {chained, cat({"; touch", E_ACUTE, "a"}), std::nullopt},
        {chained, "; touch;", std::nullopt},
        {chained, cat({"& ls", E_ACUTE}), std::nullopt},
        {chained, cat({"& ls", NBSP}), std::make_pair(0, 4)},
        {chained, cat({"& zsh", E_ACUTE, " ; bash"}), std::make_pair(8, 14)},
        {"\\brequire\\(", cat({E_ACUTE, "require("}), std::nullopt},
        {"\\brequire\\(", cat({NBSP, "require("}), std::make_pair(2, 10)},
        {"\\bObject[\\s\\n]*\\.", "xObject.", std::nullopt},
        {"\\bObject[\\s\\n]*\\.", "(Object .", std::make_pair(1, 9)},
        // \B: inside a word, whatever its script.
        {"\\Bfoo", cat({E_ACUTE, "foo"}), std::make_pair(2, 5)},
        {"\\Bfoo", " foo", std::nullopt},
        {"foo\\B", cat({"foo", E_ACUTE}), std::make_pair(0, 3)},
        {"foo\\B", "foo", std::nullopt},
        // Both sides fixed by the expression: decided when compiling.
        {"a\\b;", "a;", std::make_pair(0, 2)},
        {"a\\bb", "ab", std::nullopt},
        {";\\B;", ";;", std::make_pair(0, 2)},
        {cat({E_ACUTE, "\\b;"}), cat({E_ACUTE, ";"}), std::make_pair(0, 3)},
        {cat({"a\\b", E_ACUTE}), cat({"a", E_ACUTE}), std::nullopt},
        {"^\\bfoo", "foo", std::make_pair(0, 3)},
        {"foo\\b$", "foo", std::make_pair(0, 3)},
        {"foo\\b$", "foo;", std::nullopt},
        {"(?m)foo\\b$", "foo\nx", std::make_pair(0, 3)},
        {"(?m)^\\bfoo", "x\nfoo", std::make_pair(2, 5)},
        // Repetitions around a fixed side.
        {"\\ba+\\b", cat({E_ACUTE, "aa aa"}), std::make_pair(5, 7)},
        {"(?:;\\s*)+\\bls", "; ;ls", std::make_pair(0, 5)},
        // Literal text that only looks like a boundary.
        {"\\\\bx", "\\bx", std::make_pair(0, 3)},
        {"\\Q\\b\\E", "\\b", std::make_pair(0, 2)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pattern + " on " + row.text);
        const auto re = compile(row.pattern);
        EXPECT_EQ(span_of(*re, row.text), row.expected);
        EXPECT_EQ(search(*re, row.text), row.expected.has_value());
    }
}

// Where the search starts inside the text, the character before it still counts.
TEST(WordBoundary, FindFromAPosition) {
    const auto re = compile("\\bfoo\\b");
    const std::string text = cat({"foo ", E_ACUTE, "foo foo"});
    EXPECT_EQ(span_of(*re, text, 0), std::make_pair(std::size_t{0}, std::size_t{3}));
    EXPECT_EQ(span_of(*re, text, 1), std::make_pair(std::size_t{10}, std::size_t{13}));
    EXPECT_EQ(span_of(*re, text, 10), std::make_pair(std::size_t{10}, std::size_t{13}));
    EXPECT_EQ(span_of(*re, text, 11), std::nullopt);
    EXPECT_EQ(span_of(*re, text, text.size() + 1), std::nullopt);
    const auto inside = compile("\\Bfoo");
    EXPECT_EQ(span_of(*inside, "afoo", 1), std::make_pair(std::size_t{1}, std::size_t{4}));
    // The character before may take several bytes.
    EXPECT_EQ(span_of(*inside, cat({E_ACUTE, "foo"}), 2),
              std::make_pair(std::size_t{2}, std::size_t{5}));
    EXPECT_EQ(span_of(*inside, "\xE2\x82\xACfoo", 3), std::nullopt);  // after a euro sign
}

// Random texts of characters of every kind: the search agrees with a boundary test written out
// by hand, for boundaries before, after and on both sides of words of either script.
TEST(WordBoundary, AgreesWithAReferenceOnRandomTexts) {
    static const RE2 word_char("[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]");
    const auto is_word_before = [](std::string_view text, std::size_t pos) {
        if (pos == 0) return false;
        std::size_t start = pos - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        return RE2::FullMatch(text.substr(start, pos - start), word_char);
    };
    const auto is_word_at = [](std::string_view text, std::size_t pos) {
        if (pos >= text.size()) return false;
        std::size_t len = 0;
        vorelin::platform::utf8::decode_at(text, pos, len);
        return RE2::FullMatch(text.substr(pos, len), word_char);
    };
    struct Shape {
        std::string word;
        bool before, after;  // a boundary test on that side
        bool negated;        // \B instead of \b
    };
    const std::vector<Shape> shapes = {
        {"cat", true, true, false},
        {"cat", true, false, false},
        {"cat", false, true, false},
        {"cat", true, false, true},
        {"cat", false, true, true},
        {E_ACUTE, true, true, false},
        {cat({"a", E_ACUTE}), false, true, true},
    };
    const std::string pieces[] = {"cat", "a", E_ACUTE, COMBINING_ACUTE, ARABIC_THREE, "_",
                                  "1",   " ", NBSP,    EN_DASH,         ";",          "("};
    std::mt19937 random(20);
    for (const Shape& shape : shapes) {
        const std::string b = shape.negated ? "\\B" : "\\b";
        const std::string pattern = (shape.before ? b : "") + shape.word + (shape.after ? b : "");
        SCOPED_TRACE(pattern);
        const auto re = compile(pattern);
        for (int round = 0; round < 400; ++round) {
            std::string text;
            const int n = static_cast<int>(random() % 8);
            for (int k = 0; k < n; ++k) text += pieces[random() % std::size(pieces)];
            Span expected;
            for (std::size_t at = text.find(shape.word); at != std::string::npos;
                 at = text.find(shape.word, at + 1)) {
                const std::size_t end = at + shape.word.size();
                // Occurrences start and end on whole characters: the pieces are whole.
                const bool first_word = is_word_at(text, at);
                const bool last_word = is_word_before(text, end);
                const bool ok_before =
                    !shape.before || ((is_word_before(text, at) != first_word) != shape.negated);
                const bool ok_after =
                    !shape.after || ((last_word != is_word_at(text, end)) != shape.negated);
                if (ok_before && ok_after) {
                    expected = std::make_pair(at, end);
                    break;
                }
            }
            EXPECT_EQ(span_of(*re, text), expected) << text;
        }
    }
}

// On ASCII text a Unicode boundary is RE2's own: the rewritten expressions find what RE2 finds
// with them as written, match for match and span for span (the neighbours consumed never show).
TEST(WordBoundary, AsciiTextMatchesAsRe2WouldMatchIt) {
    const std::vector<std::string> patterns = {
        "(?i)\\b(?:select|from|(pg_)?sleep)\\b",
        "(?i:(?:&|\\||;)\\s*(?:(?:rename|copy)|(?:/+bin/+)?(?:ls|touch[^;]|(?:ba|z)?sh))\\b)",
        std::string(vorelin::evaluation::rules::cmd_injection::worth_watching::COMMANDS_PATTERN),
        "\\bprocess\\s*(?:(?:\\.\\s*)|(?:[\\[]\\s*['`\"]))(?:env|exit)",
        "x|s\\b",
        "a[^;]\\b",
        "\\bx[a;]\\b",
        "(?:ls|[;&])\\B",
    };
    const std::string pieces[] = {"select", "from",  "pg_sleep",    "ls", "sh", "bash",
                                  "touch",  "cat",   "process.env", "a",  "b",  "s",
                                  "x",      "_",     "1",           " ",  ";",  "&",
                                  "|",      "/bin/", "(",           "'",  "\n"};
    std::mt19937 random(7);
    for (const std::string& pattern : patterns) {
        SCOPED_TRACE(pattern);
        const auto re = compile(pattern);
        RE2::Options options;
        options.set_log_errors(false);
        const RE2 as_written(vorelin::platform::regex::rewrite_unicode_classes(pattern), options);
        ASSERT_TRUE(as_written.ok()) << as_written.error();
        for (int round = 0; round < 600; ++round) {
            std::string text;
            const int n = static_cast<int>(random() % 7);
            for (int k = 0; k < n; ++k) text += pieces[random() % std::size(pieces)];
            re2::StringPiece m;
            Span expected;
            if (as_written.Match(text, 0, text.size(), RE2::UNANCHORED, &m, 1)) {
                const auto start = static_cast<std::size_t>(m.data() - text.data());
                expected = std::make_pair(start, start + m.size());
            }
            EXPECT_EQ(span_of(*re, text), expected) << text;
        }
    }
}

TEST(WordBoundary, RefusedWhereNeitherSideIsFixed) {
    for (const char* pattern : {
             "\\b",            // nothing on either side
             "x?\\bfoo",       // before: a word character or the edge of the match
             "\\bfoo|bar",     // starts one path of the expression, not all
             "(?:a|;)+\\b",    // a repetition of both kinds at the end
             ".\\b",           // any character
             "foo\\b(?:x|;)",  // after: both kinds
             "\\B;",           // start of text or non-word, both before and at the start
             "foo\\b\\b",      // a neighbour consumed would move the second boundary
             "\\A\\b\\A",      // ... or a test of the start of the text
         }) {
        EXPECT_THROW(compile(pattern), CompileError) << pattern;
    }
    // A neighbour consumed would renumber the groups an expression with captures is read by.
    EXPECT_THROW(compile("\\b(foo)", {.captures = true}), CompileError);
    const auto static_answer = compile("(a)\\b;", {.captures = true});
    EXPECT_EQ(static_answer->NumberOfCapturingGroups(), 1);
    // Without captures, the expression's groups stop capturing; only the neighbours' remain.
    EXPECT_EQ(compile("\\b(foo)(bar)")->NumberOfCapturingGroups(), 1);
}

// Every expression of every rule table and of the rules' own checks: none leaves a \b or \B for
// RE2, whose boundary is ASCII. (A second rewriting of an expression RE2 was given finds nothing
// to rewrite.)
TEST(WordBoundary, NoAsciiBoundaryReachesTheEngine) {
    using namespace vorelin::agent_config::definitions;
    std::vector<std::string> compiled;
    for (const auto& slot : config().slots) {
        std::visit(
            [&](const auto& c) {
                if constexpr (requires { c.patterns; }) {
                    for (const auto& p : c.patterns) compiled.push_back(p.regex->pattern());
                }
            },
            *slot);
    }
    compiled.push_back(
        vorelin::evaluation::rules::cmd_injection::worth_watching::COMMANDS().pattern());
    std::size_t rewritten = 0;
    for (const std::string& p : compiled) {
        const auto again = rewrite_word_boundaries(p);
        EXPECT_EQ(again.pattern, p);
        EXPECT_FALSE(again.context_groups);
        if (p.find("tessaryn_") != std::string::npos) ++rewritten;
    }
    // The tables' leading and trailing boundaries: SSJS-I-NODE-0, -2, -3, SSJS-I-5,
    // PIPE-CHAINED-OPS and the command pre-check.
    EXPECT_GE(rewritten, 6u);
}

}  // namespace
