#include "core/is_safe_checkers/safe_headers.hpp"

#include <array>
#include <cstddef>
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
    return is_alnum(c) || c == '-' || c == '.' || c == ':';
}
bool is_credential_char(char c) {
    return is_alnum(c) || c == '+' || c == '/' || c == '=' || is_blank(c);
}
bool is_token_char(char c) {
    return is_alnum(c) || c == '-';
}

using Checker = bool (*)(std::string_view);

struct KnownHeader {
    std::string_view name;  // lower case
    Checker is_safe;
};

// Fifteen names: comparing the lengths first rules out all but one or two of them, which costs
// less than hashing the name. Only A-Z are folded; blanks and everything else must match.
constexpr std::array<KnownHeader, 15> KNOWN_HEADERS = {{
    {"accept-language", headers::accept_encoding_or_language::is_safe},
    {"content-language", headers::accept_encoding_or_language::is_safe},
    {"accept-encoding", headers::accept_encoding_or_language::is_safe},
    {"content-encoding", headers::accept_encoding_or_language::is_safe},
    {"if-modified-since", headers::if_or_un_modified::is_safe},
    {"if-unmodified-since", headers::if_or_un_modified::is_safe},
    {"content-type", headers::content_type::is_safe},
    {"content-length", all_chars<is_digit>},
    {"origin", headers::origin::is_safe},
    {"host", all_chars<is_host_char>},
    {"accept", headers::accept::is_safe},
    {"authorization", all_chars<is_credential_char>},
    {"if-none-match", headers::if_none_match::is_safe},
    {"pragma", all_chars<is_token_char>},
    {"connection", all_chars<is_token_char>},
}};

// The checker of a known header name, in any ASCII case; null for other names.
Checker checker_of(std::string_view name) {
    for (const KnownHeader& h : KNOWN_HEADERS) {
        if (platform::ascii::equals_ignoring_case(name, h.name)) return h.is_safe;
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
