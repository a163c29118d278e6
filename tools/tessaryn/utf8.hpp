// Request bytes are not always UTF-8, but the library only takes UTF-8: every value is repaired
// before it is evaluated, so one bad byte cannot hide the attack next to it.
#pragma once

#include <string>
#include <string_view>

namespace utf8 {

// The bytes with each ill-formed sequence replaced by U+FFFD, taking the maximal subpart of a
// well-formed sequence as one error (the replacement Python's errors="replace" and WHATWG decoders
// make), so the same request reads the same here as in the other hosts.
struct Repaired {
    std::string text;
    bool repaired = false;
};
Repaired repair(std::string_view bytes);

// U+FFFD as UTF-8.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace utf8
