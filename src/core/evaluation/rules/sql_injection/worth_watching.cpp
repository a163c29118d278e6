/*
 * Judges a whole value by tests that run from cheap to costly, the first one that settles the
 * answer ending the check. Length and character classes come first, then a count of telling
 * punctuation, then keywords, comment markers and boolean clauses. The expressions and automata
 * are function-local statics built on first use, and prepare calls each accessor once so that
 * is_worth_watching finds them ready.
 */
#include "core/evaluation/rules/sql_injection/worth_watching.hpp"

#include <re2/re2.h>

#include <array>
#include <memory>

#include "platform/aho_corasick.hpp"
#include "platform/regex.hpp"

namespace vorelin::evaluation::rules::sql_injection::worth_watching {
namespace {

using platform::aho_corasick::AhoCorasick;
using platform::aho_corasick::MatchKind;

// Built once (prepare), shared read-only afterwards.

const re2::RE2& color_code_pattern() {
    static const auto re = platform::regex::compile("^#[a-fA-F0-9]{6}$");
    return *re;
}

// The character before the gap must be a quote, a backtick or a digit, and something must follow
// the operator: "1 or 1" matches, "x or y" and "1 or" do not.
const re2::RE2& binary_clause_pattern() {
    static const auto re = platform::regex::compile(R"re((?i)["'`\d]\s+(or|and)\s+\S+)re");
    return *re;
}

const re2::RE2& sql_keywords_regex() {
    // Both ends need a word boundary, so "selected" does not match. "_" counts as a word
    // character, which is why "pg_sleep" needs its optional prefix.
    static const auto re = platform::regex::compile(
        R"re((?i)\b(?:select|begin|between|create|case|column_name|from|delete|drop|execute|)re"
        R"re(group|insert|limit|like|merge|order|outfile|alter|current_user|session_user|)re"
        R"re(syslogins|update|union|where|UTL_INADDR|UTL_HTTP|then|when|concat|exec|collate|)re"
        R"re(ascii|strcmp|load_file|(pg_)?sleep|delay)\b)re");
    return *re;
}

const AhoCorasick& sql_comments_builder() {
    static constexpr std::array<std::string_view, 6> kTexts{"#", "--", "//", "/*", "*/", "@@"};
    static const AhoCorasick automaton(kTexts, MatchKind::Standard, false);
    return automaton;
}

const AhoCorasick& opening_comments_builder() {
    static constexpr std::array<std::string_view, 4> kTexts{"#", "--", "//", "/*"};
    static const AhoCorasick automaton(kTexts, MatchKind::Standard, false);
    return automaton;
}

// The characters of which two occurrences make a value worth watching.
constexpr bool is_counted(unsigned char c) {
    switch (c) {
        case '"':
        case '%':
        case '\'':
        case '(':
        case ')':
        case '-':
        case ';':
        case '=':
        case '@':
        case '`':
        case '{':
        case '|':
        case '}':
            return true;
        default:
            return false;
    }
}

// Two occurrences (equal or not) of the counted characters in `bytes`?
bool has_two_counted(std::string_view bytes) {
    int count = 0;
    for (char c : bytes) {
        if (is_counted(static_cast<unsigned char>(c)) && ++count == 2) return true;
    }
    return false;
}

}  // namespace

bool is_worth_watching(std::string_view input, const InputTraits& traits) {
    const std::size_t n = input.size();
    if (n < 3) return false;
    if ((traits.classes & ~ALNUM) == 0) return false;  // ASCII letters and digits only
    // Without this exit "#a1b2c3" would be reported further down for its "#".
    if (n == 7 && platform::regex::search(color_code_pattern(), input)) return false;
    if (n == 3) return opening_comments_builder().is_match(input);

    if (traits.has_class(PUNCT_GROUP_2)) {
        std::string_view examined = input;
        const char first = input.front();
        if (first == '"' || first == '\'') {
            // A value that opens a quote it does not close is a break-out attempt on its own.
            if (input.back() != first) return true;
            // The enclosing pair is left out of the count: 'abc' gives zero, while 'a=b;' still
            // gives two.
            examined = input.substr(1, n - 2);
        }
        if (has_two_counted(examined)) return true;
    }
    if (platform::regex::search(sql_keywords_regex(), input)) return true;
    if (sql_comments_builder().is_match(input)) return true;
    // "1 or 1" holds no counted character, keyword or marker, so only this test finds it.
    return platform::regex::search(binary_clause_pattern(), input);
}

void prepare() {
    (void)color_code_pattern();
    (void)binary_clause_pattern();
    (void)sql_keywords_regex();
    (void)sql_comments_builder();
    (void)opening_comments_builder();
}

}  // namespace vorelin::evaluation::rules::sql_injection::worth_watching
