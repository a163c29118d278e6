/*
 * Compiles the pattern rows into per-row checks plus one keyword automaton, then adds up the
 * scores of firing rows until they reach the threshold. The constructor sorts rows into those
 * without keywords, run once per text, and those reached through keyword_patterns_ when the
 * automaton reports an occurrence. A row's index is its identity throughout: it selects the
 * compiled pattern and the per-search slots that remember earlier results. Those slots are local
 * to get_matches, so a search changes nothing in the matcher.
 */
#include "core/evaluation/rules/reflected_xss/matcher.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "core/error.hpp"
#include "platform/regex.hpp"
#include "platform/utf8.hpp"

namespace vorelin::evaluation::rules::reflected_xss {
namespace {

using platform::aho_corasick::AhoCorasick;
using platform::aho_corasick::Match;
using platform::aho_corasick::MatchKind;

// Reaching the sum exactly is enough. It equals the result of a successful match function, so one
// such firing ends the search.
constexpr float THRESHOLD = 90.0f;

match_engine::CompiledRegex regex_of(const XssPatternDefinition& row) {
    return match_engine::CompiledRegex(row.id, row.regex, "XSS pattern");
}

// The row's character lists as a gate (an absent list asks nothing).
match_engine::PatternGate gate_of(const XssPatternDefinition& row) {
    const auto to_vector = [](std::span<const char32_t> chars) {
        return std::vector<char32_t>(chars.begin(), chars.end());
    };
    std::optional<std::vector<char32_t>> any;
    // An absent list stays nullopt, distinct from an empty one. An absent required_all can become
    // an empty list, since requiring all of nothing asks nothing.
    if (row.required_any) any = to_vector(*row.required_any);
    return match_engine::PatternGate::of(
        row.required_all ? to_vector(*row.required_all) : std::vector<char32_t>{}, any, {});
}

}  // namespace

// The lower bounds are inclusive: 9.5 gives NONE, 10 gives LIKELY_ATTACK and 90 gives ATTACK. NONE
// findings still matter, because ReflectedXss::score rates a likely attack with a NONE finding
// beside it as 90.
std::uint8_t kind_for_score(float score) {
    if (score < 10.0f) return match_engine::finding_kind::NONE;
    if (score < 90.0f) return match_engine::finding_kind::LIKELY_ATTACK;
    return match_engine::finding_kind::ATTACK;
}

XssMatcher::XssMatcher(std::span<const XssPatternDefinition> definitions) {
    // Must precede the loop: rows_without_keywords_ and the arrays in get_matches have
    // MAX_PATTERNS slots, and row numbers are stored in 8 bits.
    if (definitions.size() > MAX_PATTERNS) fail("too many XSS patterns");
    patterns_.reserve(definitions.size());
    std::unordered_map<std::string_view, std::size_t> keyword_index;
    for (std::size_t row = 0; row < definitions.size(); ++row) {
        const XssPatternDefinition& def = definitions[row];
        const bool has_regex = def.pattern_type == XssPatternType::Regex ||
                               def.pattern_type == XssPatternType::RegexAfterKeyword;
        patterns_.push_back({def.pattern_type, def.score, def.match_function, def.id,
                             has_regex ? regex_of(def) : match_engine::CompiledRegex(),
                             def.required_all, def.required_any, def.keywords.has_value(),
                             def.suffix_closed, def.ends_with, gate_of(def)});
        // Absent and empty keyword lists differ: a row with an empty list is entered in neither
        // structure and is never evaluated.
        if (!def.keywords) {
            rows_without_keywords_[plain_rows_++] = static_cast<std::uint8_t>(row);
            continue;
        }
        for (std::string_view keyword : *def.keywords) {
            // A new keyword gets the next position in keywords_, which is also its pattern number
            // in the automaton. If rows 3 and 7 list the same keyword, it is stored once and its
            // row list becomes 3, 7. Only views are stored, so the characters behind the
            // definitions must outlive the matcher.
            const auto [it, inserted] = keyword_index.try_emplace(keyword, keywords_.size());
            if (inserted) {
                keywords_.push_back(keyword);
                keyword_patterns_.emplace_back();
            }
            keyword_patterns_[it->second].push_back(static_cast<std::uint8_t>(row));
        }
    }
    try {
        // With LeftmostFirst, the keyword added earlier wins among those starting at the same
        // place. Row and keyword order therefore matter: "eval" listed before "evaluate" would
        // hide the longer one.
        automaton_.emplace(std::span<const std::string_view>(keywords_), MatchKind::LeftmostFirst,
                           true);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        fail(std::string("the XSS keyword automaton cannot be built: ") + e.what());
    }
}

// A row may fire once per keyword occurrence, adding its score each time: a Keyword row worth 30
// reaches 90 at its third occurrence. Findings that stay below the threshold are dropped and
// nullopt is returned.
std::optional<match_engine::Findings> XssMatcher::get_matches(
    std::string_view text, const rules::AsciiSet& present) const {
    match_engine::Findings findings;
    float total = 0.0f;
    // Appends the finding and tells whether the sum has reached the threshold.
    auto fire = [&](const XssEvalPattern& pattern, float score) {
        findings.push_back({pattern.id, kind_for_score(score)});
        total += score;
        return total >= THRESHOLD;
    };

    // Whether the text is ASCII, read once: a search after each keyword that read the rest of the
    // text for it would make a text of many keywords cost the square of its length. A piece of
    // an ASCII text is ASCII; a piece of another one is searched with the Unicode program, which
    // answers alike on ASCII pieces.
    std::optional<bool> ascii;
    const auto is_ascii = [&] {
        if (!ascii) ascii = platform::utf8::is_ascii(text);
        return *ascii;
    };
    // A Regex row's answer for the whole text, searched once however many keywords ask for it.
    constexpr std::int8_t UNKNOWN = -1;
    std::array<std::int8_t, MAX_PATTERNS> anywhere;
    // Only the slots of existing rows are initialised; the rest of the array must not be read.
    std::fill_n(anywhere.begin(), patterns_.size(), UNKNOWN);
    const auto regex_anywhere = [&](std::size_t index, const XssEvalPattern& pattern) {
        if (anywhere[index] == UNKNOWN) anywhere[index] = pattern.regex.search(text, is_ascii());
        return anywhere[index] != 0;
    };

    // Phase one: the rows without keywords.
    for (const std::uint8_t index : std::span(rows_without_keywords_).first(plain_rows_)) {
        const XssEvalPattern& pattern = patterns_[index];
        if (!pattern.passes_gate(present)) continue;
        // Without keywords, a Keyword row fires on its character gate alone. MatchFunction and
        // RegexAfterKeyword rows do nothing in this phase, as they need an occurrence to work
        // from.
        if (pattern.pattern_type == XssPatternType::Keyword) {
            if (fire(pattern, pattern.score)) return findings;
        } else if (pattern.pattern_type == XssPatternType::Regex) {
            if (regex_anywhere(index, pattern) && fire(pattern, pattern.score)) return findings;
        }
    }

    // Phase two: the keyword occurrences, leftmost-first and non-overlapping.
    constexpr std::size_t NOT_YET = static_cast<std::size_t>(-1);
    std::array<std::size_t, MAX_PATTERNS> failed_from;    // suffix_closed rows: first failing end
    std::array<std::size_t, MAX_PATTERNS> last_end_byte;  // ends_with rows: last position + 1
    std::fill_n(failed_from.begin(), patterns_.size(), NOT_YET);
    std::fill_n(last_end_byte.begin(), patterns_.size(), NOT_YET);
    match_functions::MatchScratch scratch;

    auto regex_after = [&](std::size_t index, const XssEvalPattern& pattern, std::size_t end) {
        std::string_view rest = text.substr(end);
        // If the search after end 12 failed, the one after end 30 is skipped, as its text is a
        // suffix of the text already searched.
        if (pattern.suffix_closed && end >= failed_from[index]) return false;
        if (pattern.ends_with != '\0') {
            if (last_end_byte[index] == NOT_YET) {
                const std::size_t last = text.rfind(pattern.ends_with);
                // 0 records that the byte is absent, which makes the next test fail for every
                // `end`.
                last_end_byte[index] = last == std::string_view::npos ? 0 : last + 1;
            }
            if (last_end_byte[index] <= end) return false;
            // With ends_with ")" and the text "alert(1) x", the last position plus one is 8. After
            // "alert", which ends at 5, only "(1)" is searched.
            rest = text.substr(end, last_end_byte[index] - end);
        }
        const bool found = pattern.regex.search(rest, is_ascii());
        if (!found && pattern.suffix_closed) failed_from[index] = end;
        return found;
    };

    bool reached = false;
    automaton_->for_each_match(text, [&](const Match& m) {
        // m.pattern indexes keywords_ and keyword_patterns_ alike, because the automaton was built
        // from keywords_ in that order.
        for (std::uint8_t index : keyword_patterns_[m.pattern]) {
            const XssEvalPattern& pattern = patterns_[index];
            if (!pattern.passes_gate(present)) continue;
            switch (pattern.pattern_type) {
                case XssPatternType::Keyword:
                    // The score test keeps a zero-score row from adding a NONE finding at each
                    // occurrence. Plain assignment to `reached` is enough, since the loop is left
                    // as soon as it becomes true.
                    reached = pattern.score > 0.0f && fire(pattern, pattern.score);
                    break;
                case XssPatternType::MatchFunction: {
                    const float score = pattern.match_function(keywords_[m.pattern], text, m.start,
                                                               m.end, &scratch);
                    // The function's result replaces the row's own score, and 0 means that this
                    // occurrence does not count.
                    reached = score > 0.0f && fire(pattern, score);
                    break;
                }
                case XssPatternType::RegexAfterKeyword:
                    reached = regex_after(index, pattern, m.end) && fire(pattern, pattern.score);
                    break;
                case XssPatternType::Regex:
                    // The answer is cached, but the row still fires, and adds its score, at every
                    // occurrence of its keywords.
                    reached = regex_anywhere(index, pattern) && fire(pattern, pattern.score);
                    break;
            }
            // Returning false ends the automaton's walk, and `reached` carries the reason out of
            // the callback.
            if (reached) return false;
        }
        return true;
    });
    if (reached) return findings;
    return std::nullopt;
}

}  // namespace vorelin::evaluation::rules::reflected_xss
