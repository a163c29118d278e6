// Header values with parameters (Content-Type, Content-Disposition): `token/token; name=value;
// name="quoted \" value"`, read as RFC 9110 and RFC 6266 write them and as lenient readers take
// them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorelin::request::header_params {

struct Parameter {
    std::string name;  // ASCII lower case
    // Unquoted. Inside quotes `\"` and `\\` stand for `"` and `\`; a backslash before any other
    // byte stays, as the frameworks' readers keep it (RFC 9110 would drop it): a Windows path in
    // a file name keeps its separators, as the application sees them.
    std::string value;
    bool quoted = false;
};

struct HeaderValue {
    std::string main;                   // the part before the first ';', trimmed, ASCII lower case
    std::vector<Parameter> parameters;  // in order; a repeated name appears each time
    // Something a strict reader would refuse: a parameter without '=' or without a name (neither
    // is kept), blanks around '=', an empty value, an unterminated quoted string (its value runs
    // to the end), text after a closing quote, bytes a token may not hold (kept in the value).
    // Empty parameters (`a/b;;c=d`, a trailing ';') are allowed, as RFC 9110 allows them.
    bool malformed = false;
};

HeaderValue parse(std::string_view header_value);

// Every value of the parameters called `name` (lower case), in order.
std::vector<std::string_view> values_of(const HeaderValue& header, std::string_view name);

}  // namespace vorelin::request::header_params
