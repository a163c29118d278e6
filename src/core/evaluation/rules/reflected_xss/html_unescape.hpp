// Decoding of HTML character references: decimal and hexadecimal numeric references and a small
// table of named references for the punctuation that matters in scripts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorelin::evaluation::rules::reflected_xss::html_unescape {

// The text with its recognised references replaced by their characters; nothing when none is
// recognised (then nothing is allocated). Unrecognised text is kept as it is.
std::optional<std::string> unescape_html(std::string_view text);

}  // namespace vorelin::evaluation::rules::reflected_xss::html_unescape
