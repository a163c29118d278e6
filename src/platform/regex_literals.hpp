// Required literals of a regular expression: cheap necessary conditions for it to match, read
// off its syntax. Each condition is a clause of texts, and every match of the expression contains
// at least one text of every clause: a text that fails a clause cannot match, and the regex
// search can be skipped.
//
// The texts are lower-case ASCII and are to be looked for ignoring ASCII case: that covers the
// case-insensitive parts of an expression as well as the case-sensitive ones. Case-insensitive
// matching also folds two non-ASCII characters onto ASCII letters (U+212A KELVIN SIGN onto "k",
// U+017F LATIN SMALL LETTER LONG S onto "s"); for a text holding either of them the condition
// does not hold (`folds_onto_ascii`) and the expression must be searched.
//
// The reading is conservative: whatever it does not understand counts as "any character", and a
// construct it cannot parse gives no condition at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorelin::platform::regex {

// The clauses (at most three, the most selective first), each a list of texts one of which every
// match contains; nothing when no useful condition was found.
std::optional<std::vector<std::vector<std::string>>> required_literals(std::string_view pattern);

// Does `text` hold a character that case-insensitive matching folds onto an ASCII letter?
bool folds_onto_ascii(std::string_view text);

}  // namespace vorelin::platform::regex
