// Match functions of the XSS pattern table: they decide whether a keyword occurrence counts by
// looking at its context in the text. Each returns 90.0 when the occurrence counts and 0.0
// otherwise.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/evaluation/rules/reflected_xss/js_string_parser.hpp"

namespace vorelin::evaluation::rules::reflected_xss::match_functions {

// What the match functions may remember while the keyword occurrences of one text are examined.
struct MatchScratch {
    js_string_parser::ScanMemo scans;
};

// keyword: as the pattern table lists it; [start, end): the occurrence in `text`, on character
// boundaries (anything else is an internal failure); scratch: shared by the calls over one text,
// or null.
using MatchFunction = float (*)(std::string_view keyword, std::string_view text, std::size_t start,
                                std::size_t end, MatchScratch* scratch);

// Is the occurrence an HTML tag name opened by "<" (white space allowed between) and followed by
// ">" or white space?
float is_tag_name(std::string_view keyword, std::string_view text, std::size_t start,
                  std::size_t end, MatchScratch* scratch = nullptr);

// Is the occurrence spelled exactly as the keyword, ASCII case included?
float ensure_case_sensitive(std::string_view keyword, std::string_view text, std::size_t start,
                            std::size_t end, MatchScratch* scratch = nullptr);

// Is the occurrence (a global object) followed by a method call, either ".name(" / ".name`" or a
// bracket access whose content is a chain of literals closed by "]"?
float is_object_method_call(std::string_view keyword, std::string_view text, std::size_t start,
                            std::size_t end, MatchScratch* scratch = nullptr);

// Compiles the expressions of is_object_method_call; called when the configuration is built, so
// that no check compiles anything.
void prepare();

// The character at byte `pos` of `text` (pos < text.size()); `len` receives its byte length. A
// byte that does not start a well-formed UTF-8 sequence reads as U+FFFD of length 1.
char32_t read_char(std::string_view text, std::size_t pos, std::size_t& len);

}  // namespace vorelin::evaluation::rules::reflected_xss::match_functions
