// Accept-Encoding, Accept-Language, Content-Encoding, Content-Language: a list of codings or
// language tags, each with at most one q parameter.
#pragma once

#include <string_view>

namespace vorelin::is_safe_checkers::headers::accept_encoding_or_language {

bool is_safe(std::string_view value);

}  // namespace vorelin::is_safe_checkers::headers::accept_encoding_or_language
