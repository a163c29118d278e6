// Content-Type: one media type with optional parameters (quoted parameter values allowed).
#pragma once

#include <string_view>

namespace vorelin::is_safe_checkers::headers::content_type {

bool is_safe(std::string_view value);

}  // namespace vorelin::is_safe_checkers::headers::content_type
