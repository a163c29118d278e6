// If-None-Match: "*" or one weak entity tag made of digits and hyphens.
#pragma once

#include <string_view>

namespace vorelin::is_safe_checkers::headers::if_none_match {

bool is_safe(std::string_view value);

}  // namespace vorelin::is_safe_checkers::headers::if_none_match
