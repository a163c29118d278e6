/*
 * Requires a lower-case http or https scheme, then checks each remaining byte against one set of
 * host and port characters.
 */
#include "core/is_safe_checkers/headers/origin.hpp"

#include "core/is_safe_checkers/headers/chars.hpp"

namespace vorelin::is_safe_checkers::headers::origin {

bool is_safe(std::string_view value) {
    if (value.size() < 7) return false;
    std::string_view rest;
    if (value.starts_with("http://"))
        rest = value.substr(7);
    else if (value.starts_with("https://"))
        rest = value.substr(8);
    else
        return false;
    // No slash is in the set, so an origin followed by a path is refused.
    for (char c : rest) {
        if (!chars::in(c, chars::ALNUM | chars::HYPHEN | chars::DOT | chars::COLON)) return false;
    }
    return true;
}

}  // namespace vorelin::is_safe_checkers::headers::origin
