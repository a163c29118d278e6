// A quick answer to "does RE2 parse this expression?" for the plain syntax the rule tables are
// written in, so that checking a table at start-up does not run RE2's parser (which builds the
// whole tree, case-folded character classes included) on every expression.
//
// The answer is one-sided: true means RE2 accepts the expression; false means only that this
// reader does not vouch for it (anything outside its subset: \p, \x, \Q, named groups, non-ASCII
// text, stacked or misplaced repetitions, ...), and RE2's own parser must decide and name the
// error.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vorelin::platform::regex {

bool certainly_parses(std::string_view pattern);

// A counted repetition as RE2 reads one: "{n}", "{n,}" or "{n,m}" with decimal counts written
// without leading zeros. Anything else after a "{" (a leading zero, a blank, "{,n}", no closing
// "}") leaves the "{" a literal character. Counts above `kCountCeiling` read as `kCountCeiling`:
// RE2 refuses every count above 1000, so the exact value of a larger one never matters.
struct CountedRepeat {
    static constexpr long kCountCeiling = 100000;
    long min = 0;
    long max = 0;         // -1: no upper bound
    std::size_t end = 0;  // just past the "}"
};

// The counted repetition whose "{" is at `pattern[at]`, or nothing when that "{" is a literal.
std::optional<CountedRepeat> counted_repeat(std::string_view pattern, std::size_t at);

}  // namespace vorelin::platform::regex
