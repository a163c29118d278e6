// The XSS matcher: a table of pattern definitions compiled once, with the keywords of all rows
// merged into one case-insensitive automaton. Each keyword occurrence triggers the checks of the
// rows that list the keyword; firing rows add up their scores, and matching stops as soon as the
// sum reaches 90.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/evaluation/match_engine/pattern.hpp"
#include "core/evaluation/rules/reflected_xss/match_functions.hpp"
#include "platform/aho_corasick.hpp"

namespace vorelin::evaluation::rules::reflected_xss {

using match_functions::MatchFunction;

// How a row is evaluated.
enum class XssPatternType : std::uint8_t {
    Regex,              // its expression anywhere in the whole text
    Keyword,            // an occurrence of one of its keywords is enough
    MatchFunction,      // at each keyword occurrence, its match function gives the score
    RegexAfterKeyword,  // at each keyword occurrence, its expression in the text that follows
};

// One static row of the pattern table.
struct XssPatternDefinition {
    XssPatternType pattern_type;
    float score;  // what a firing adds; MatchFunction rows take the function's result instead
    std::string_view regex;                  // Regex and RegexAfterKeyword rows
    MatchFunction match_function = nullptr;  // MatchFunction rows
    std::string_view id;
    std::optional<std::span<const char32_t>> required_all;  // every one must occur in the input
    std::optional<std::span<const char32_t>> required_any;  // at least one must occur
    std::optional<std::span<const std::string_view>> keywords;

    // Facts about a RegexAfterKeyword expression that spare searches which cannot succeed, so
    // that many occurrences of a keyword never cost more than linear time:
    // - suffix_closed: the expression has no anchors or word-boundary tests, so a match after a
    //   later occurrence is also a match after an earlier one; once a search fails, the searches
    //   after later occurrences fail too.
    // - ends_with: every match ends with this byte, so a search need not look past its last
    //   occurrence in the text.
    bool suffix_closed = false;
    char ends_with = '\0';
};

// The compiled row; its index is its row number.
struct XssEvalPattern {
    XssPatternType pattern_type;
    float score;
    MatchFunction match_function;
    std::string_view id;
    match_engine::CompiledRegex regex;  // Regex and RegexAfterKeyword rows
    std::optional<std::span<const char32_t>> required_all;
    std::optional<std::span<const char32_t>> required_any;
    bool has_keywords;
    bool suffix_closed;
    char ends_with;

    // The required-character gate, answered from the characters of the input as received.
    match_engine::PatternGate gate;
    bool passes_gate(const rules::AsciiSet& present) const { return gate.admits_chars(present); }
};

// The rows of the reflected-XSS rule, in order.
std::span<const XssPatternDefinition> xss_pattern_definitions();

class XssMatcher {
public:
    // At most this many rows: the per-search bookkeeping lives on the stack.
    static constexpr std::size_t MAX_PATTERNS = 64;

    // Compiles the rows; an expression that does not compile or an automaton that cannot be
    // built is an internal failure.
    explicit XssMatcher(std::span<const XssPatternDefinition> definitions);

    // Nothing when the scores of the firing rows never add up to 90; otherwise the findings up
    // to and including the one that reached 90. `present` holds the ASCII characters of the
    // input as received (not of its decoded form).
    std::optional<match_engine::Findings> get_matches(std::string_view text,
                                                      const rules::AsciiSet& present) const;

    const std::vector<XssEvalPattern>& patterns() const { return patterns_; }
    // The distinct keywords of all rows in order of first appearance.
    const std::vector<std::string_view>& keywords() const { return keywords_; }
    // For each keyword, the ascending indices of the rows that list it.
    const std::vector<std::vector<std::uint8_t>>& keyword_patterns() const {
        return keyword_patterns_;
    }
    const platform::aho_corasick::AhoCorasick& keyword_automaton() const { return *automaton_; }

private:
    std::vector<XssEvalPattern> patterns_;
    // The rows without keywords, ascending: the first `plain_rows_` entries.
    std::array<std::uint8_t, MAX_PATTERNS> rows_without_keywords_{};
    std::size_t plain_rows_ = 0;
    std::vector<std::string_view> keywords_;
    std::vector<std::vector<std::uint8_t>> keyword_patterns_;
    std::optional<platform::aho_corasick::AhoCorasick> automaton_;
};

// The kind of a finding, from the score that produced it.
std::uint8_t kind_for_score(float score);

}  // namespace vorelin::evaluation::rules::reflected_xss
