/*
 * Accepts a lone "*", or a W/" prefix followed by nothing but digits, hyphens and quotes; an empty
 * value fails the length test.
 */
#include "core/is_safe_checkers/headers/if_none_match.hpp"

#include "core/is_safe_checkers/headers/chars.hpp"

namespace vorelin::is_safe_checkers::headers::if_none_match {

bool is_safe(std::string_view value) {
    if (value == "*") return true;
    if (value.size() < 3 || value.substr(0, 3) != "W/\"") return false;
    for (char c : value.substr(3)) {
        if (!chars::is_digit(c) && c != '"' && c != '-') return false;
    }
    return true;
}

}  // namespace vorelin::is_safe_checkers::headers::if_none_match
