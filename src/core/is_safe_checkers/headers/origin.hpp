// Origin: an http or https origin made of host characters and a port.
#pragma once

#include <string_view>

namespace vorelin::is_safe_checkers::headers::origin {

bool is_safe(std::string_view value);

}  // namespace vorelin::is_safe_checkers::headers::origin
