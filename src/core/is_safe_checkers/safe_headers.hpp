// Is a request header harmless enough to skip the rules? Most headers of an ordinary browser
// request are frequent and dull; a value passes only when it is one of a few common values or
// fits the strict syntax its (known) header name allows. Anything unusual is evaluated.
#pragma once

#include <string_view>

namespace vorelin::is_safe_checkers::safe_headers {

// True when the header need not be evaluated. Pure apart from building the known-header table
// on the first call.
bool is_safe(std::string_view name, std::string_view value);

}  // namespace vorelin::is_safe_checkers::safe_headers
