// Accept: a list of media ranges, each optionally followed by q parameters.
#pragma once

#include <string_view>

namespace vorelin::is_safe_checkers::headers::accept {

bool is_safe(std::string_view value);

}  // namespace vorelin::is_safe_checkers::headers::accept
