/*
 * Decodes percent escapes, tells whether there are any to decode, and judges by its bytes whether
 * a body resembles a form. percent_decode() and has_escapes() recognise an escape by the same
 * test, so a change to one belongs in the other too.
 */
#include "request/form.hpp"

#include "platform/ascii.hpp"

namespace vorelin::request::form {
namespace {

int hex(char c) {
    return platform::ascii::hex_value(static_cast<unsigned char>(c));
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // Decoded bytes are not read again, so "%2541" becomes "%41" and not "A".
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(c == '+' && plus_is_space ? ' ' : c);
    }
    return out;
}

bool has_escapes(std::string_view text, bool plus_is_space) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+' && plus_is_space) return true;
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            return true;
        }
    }
    return false;
}

bool looks_like_form(std::string_view body) {
    bool equals = false;
    for (const char ch : body) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) return false;
        equals = equals || c == '=';
    }
    // An empty body ends up here with no '=' seen, and so is no form.
    return equals;
}

}  // namespace vorelin::request::form
