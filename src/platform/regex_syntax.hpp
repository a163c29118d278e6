// A quick answer to "does RE2 parse this expression?" for the plain syntax the rule tables are
// written in, so that checking a table at start-up does not run RE2's parser (which builds the
// whole tree, case-folded character classes included) on every expression.
//
// The answer is one-sided: true means RE2 accepts the expression; false means only that this
// reader does not vouch for it (anything outside its subset: \p, \x, \Q, named groups, non-ASCII
// text, stacked or misplaced repetitions, ...), and RE2's own parser must decide and name the
// error.
#pragma once

#include <string_view>

namespace vorelin::platform::regex {

bool certainly_parses(std::string_view pattern);

}  // namespace vorelin::platform::regex
