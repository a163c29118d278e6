// The URL-encoded decoder: "name=value&name=value" into its names and values, with "+" as a
// space and "%XY" as the single character U+00XY. It never fails: a malformed escape stays in the
// text as written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace urlencoded {

// Two entries per pair, name then value (either may be empty); pairs whose name and value are
// both empty are dropped. `text` is valid UTF-8 and so is every entry.
std::vector<std::string> decode(std::string_view text);

}  // namespace urlencoded
