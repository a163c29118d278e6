#include "core/is_safe_checkers/safe_headers.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/is_safe_checkers/headers/accept.hpp"
#include "core/is_safe_checkers/headers/accept_encoding_or_language.hpp"
#include "core/is_safe_checkers/headers/chars.hpp"
#include "core/is_safe_checkers/headers/content_type.hpp"
#include "core/is_safe_checkers/headers/if_none_match.hpp"
#include "core/is_safe_checkers/headers/if_or_un_modified.hpp"
#include "core/is_safe_checkers/headers/origin.hpp"
#include "platform/ascii.hpp"

namespace vorelin::is_safe_checkers::safe_headers {

using namespace headers::chars;

namespace {

// Values seen on almost every request, safe under any header name. Compared whole and
// case-sensitively.
bool is_common_value(std::string_view value) {
    // Dispatch on the length so that a value is compared with at most two candidates.
    switch (value.size()) {
        case 1:
            return value == "0";
        case 3:
            return value == "*/*" || value == "443";
        case 5:
            return value == "https" || value == "close";
        case 8:
            return value == "text/xml";
        case 9:
            return value == "max-age=0" || value == "text/json";
        case 10:
            return value == "Keep-Alive" || value == "keep-alive" || value == "$Version=1";
        case 12:
            return value == "gzip,deflate";
        case 13:
            return value == "gzip, deflate";
        case 15:
            return value == "application/xml";
        case 17:
            return value == "gzip, deflate, br";
        case 19:
            return value == "gzip, deflate, sdch";
        case 33:
            return value == "application/x-www-form-urlencoded";
        default:
            return false;
    }
}

template <bool (*Accepts)(char)>
bool all_chars(std::string_view value) {
    for (char c : value) {
        if (!Accepts(c)) return false;
    }
    return true;
}

bool is_host_char(char c) {
    return in(c, ALNUM | HYPHEN | DOT | COLON);
}
bool is_credential_char(char c) {
    return in(c, ALNUM | PLUS | SLASH | EQUALS | BLANK);
}
bool is_token_char(char c) {
    return in(c, ALNUM | HYPHEN);
}

using Checker = bool (*)(std::string_view);

template <class Word>
Word load(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Every byte A-Z of `w` made a-z, the others (bytes above 127 included) left as they are: the
// bytes' low seven bits compared with 'A' and 'Z' by adding to each, a carry out of no byte.
template <class Word>
Word lower_bytes(Word w) {
    constexpr Word ones = static_cast<Word>(0x0101010101010101u);
    const Word low = w & static_cast<Word>(0x7f * ones);
    const Word from_a = low + static_cast<Word>((0x80 - 'A') * ones);      // high bit: >= 'A'
    const Word past_z = low + static_cast<Word>((0x80 - 'Z' - 1) * ones);  // high bit: > 'Z'
    const Word upper = from_a & ~past_z & ~w & static_cast<Word>(0x80 * ones);
    return w | static_cast<Word>(upper >> 2);
}

// platform::ascii::equals_ignoring_case, for candidates of four bytes or more compared a word at
// a time: the first and last words, and those between, overlapping where the length is no
// multiple of the word.
bool same_name(std::string_view name, std::string_view lower) {
    const std::size_t n = lower.size();
    if (name.size() != n) return false;
    if (n < 4) return platform::ascii::equals_ignoring_case(name, lower);
    const char* a = name.data();
    const char* b = lower.data();
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            if (lower_bytes(load<std::uint64_t>(a + i)) != load<std::uint64_t>(b + i)) return false;
        }
        return lower_bytes(load<std::uint64_t>(a + n - 8)) == load<std::uint64_t>(b + n - 8);
    }
    return lower_bytes(load<std::uint32_t>(a)) == load<std::uint32_t>(b) &&
           lower_bytes(load<std::uint32_t>(a + n - 4)) == load<std::uint32_t>(b + n - 4);
}

// The checker of a known header name, in any ASCII case (only A-Z are folded; blanks and
// everything else must match); null for other names. Dispatch on the length, as for the common
// values, so that a name is compared with at most three candidates and never hashed.
Checker checker_of(std::string_view name) {
    const auto is = [name](std::string_view lower) { return same_name(name, lower); };
    switch (name.size()) {
        case 4:
            if (is("host")) return all_chars<is_host_char>;
            break;
        case 6:
            if (is("origin")) return headers::origin::is_safe;
            if (is("accept")) return headers::accept::is_safe;
            if (is("pragma")) return all_chars<is_token_char>;
            break;
        case 10:
            if (is("connection")) return all_chars<is_token_char>;
            break;
        case 12:
            if (is("content-type")) return headers::content_type::is_safe;
            break;
        case 13:
            if (is("authorization")) return all_chars<is_credential_char>;
            if (is("if-none-match")) return headers::if_none_match::is_safe;
            break;
        case 14:
            if (is("content-length")) return all_chars<is_digit>;
            break;
        case 15:
            if (is("accept-language") || is("accept-encoding")) {
                return headers::accept_encoding_or_language::is_safe;
            }
            break;
        case 16:
            if (is("content-language") || is("content-encoding")) {
                return headers::accept_encoding_or_language::is_safe;
            }
            break;
        case 17:
            if (is("if-modified-since")) return headers::if_or_un_modified::is_safe;
            break;
        case 19:
            if (is("if-unmodified-since")) return headers::if_or_un_modified::is_safe;
            break;
        default:
            break;
    }
    return nullptr;
}

}  // namespace

bool is_safe(std::string_view name, std::string_view value) {
    if (is_common_value(value)) return true;
    const Checker checker = checker_of(name);
    return checker != nullptr && checker(value);
}

}  // namespace vorelin::is_safe_checkers::safe_headers
