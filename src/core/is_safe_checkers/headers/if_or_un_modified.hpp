// If-Modified-Since, If-Unmodified-Since: an HTTP date in the fixed-length form
// "Sun, 06 Nov 1994 08:49:37 GMT".
#pragma once

#include <string_view>

namespace vorelin::is_safe_checkers::headers::if_or_un_modified {

bool is_safe(std::string_view value);

}  // namespace vorelin::is_safe_checkers::headers::if_or_un_modified
