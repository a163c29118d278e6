// Decoding of JavaScript escapes that spell the letters "a" to "z". Escaped letters are how
// keywords such as "alert" hide from a keyword search; escapes of any other character are left
// alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorelin::evaluation::rules::reflected_xss::js_escape {

// The text with every "\xHH", "\u00HH" and "\u{0...0HH}" escape of a lower-case letter replaced
// by that letter; nothing when the text holds no such escape (then nothing is allocated).
std::optional<std::string> unescape_js(std::string_view text);

// The letter of an admitted digit pair: "6" with "1".."9" / "A".."F" (either case) gives
// "a".."o", "7" with "0".."9" / "A" (either case) gives "p".."z".
char get_char_for_digits(char first, char second);

}  // namespace vorelin::evaluation::rules::reflected_xss::js_escape
