// Query strings and application/x-www-form-urlencoded bodies as the frameworks decode them:
// items split at '&', name and value at the first '=', '+' a blank, %XX one byte, and the bytes
// read as UTF-8 afterwards. (The urlencoded layer below reads each %XX as the character U+00XX,
// as evaluate_urlencoded is defined to; an application sees the bytes' UTF-8.)
#pragma once

#include <string>
#include <string_view>

namespace vorelin::request::form {

// %XX escapes decoded into bytes, and '+' into a blank when `plus_is_space`; a malformed escape
// stays as written.
std::string percent_decode(std::string_view text, bool plus_is_space);

// True when decoding would change the text.
bool has_escapes(std::string_view text, bool plus_is_space);

// Calls `pair(name, value)` with the decoded bytes of every non-empty item, in order; an item
// without '=' is a name with an empty value.
template <class F>
void each_pair(std::string_view text, F&& pair) {
    std::string name, value;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view item = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (item.empty()) continue;
        const std::size_t eq = item.find('=');
        name = percent_decode(item.substr(0, eq), true);
        value = eq == std::string_view::npos ? std::string()
                                             : percent_decode(item.substr(eq + 1), true);
        pair(std::string_view(name), std::string_view(value));
    }
}

// A body an application could parse as a form although its Content-Type does not say so: at
// least one '=' and nothing a form encoder leaves raw (blanks, controls, bytes above 127).
bool looks_like_form(std::string_view body);

}  // namespace vorelin::request::form
