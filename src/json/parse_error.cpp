/*
 * Renders a ParseError as text for debugging: the details are walked byte by byte into a quoted
 * string, with quotes, backslashes and control characters written as escapes.
 */
#include "json/parse_error.hpp"

#include <fmt/format.h>

namespace vorelin::json::parse_error {

namespace {

// Appends `text` between double quotes, escaped as a debug rendering of a string escapes it.
void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, since where char is signed a byte from 0x80 up would be negative and pass the
        // c < 0x20 test below.
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // The C1 control characters U+0080 to U+009F (C2 80 to C2 9F).
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

}  // namespace

std::string ParseError::debug() const {
    std::string out = "ParseError { details: ";
    append_quoted(out, details_);
    out += " }";
    return out;
}

}  // namespace vorelin::json::parse_error
