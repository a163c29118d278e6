// Normalisation of a window before the patterns see it: block comments are cut out (so that
// "UNION/**/SELECT" reads "UNION SELECT") and runs of the ASCII separator characters U+001C to
// U+001F become one space.
#pragma once

#include <string>
#include <string_view>

namespace vorelin::evaluation::rules::sql_injection::strip {

// The normalised window: `window` itself when nothing changed (no allocation), otherwise a view
// of `buffer`, which holds the result.
std::string_view strip(std::string_view window, std::string& buffer);

}  // namespace vorelin::evaluation::rules::sql_injection::strip
