// The file-path sink check: does a path the application is about to open use a trick that
// defeats file-name checks (an NTFS stream suffix) or, for paths built by custom code, resolve to
// a sensitive system file?
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorelin::evaluation::rules::path_traversal::semantic_file_security_bypass {

inline constexpr std::string_view TARGET =
    "vorelin::evaluation::rules::path_traversal::semantic_file_security_bypass";

// The path with "." and ".." steps resolved, repeated separators folded, every separator written
// as "/", leading white space and trailing dots, separators and white space removed. Nothing
// when the path climbs above its own start. `path` is valid UTF-8; linear time.
std::optional<std::string> normalize_path(std::string_view path);

// True for a path with an NTFS stream suffix, or (custom code only) whose normalised form names a
// sensitive system file. Logs the verdict (not for the empty path).
bool is_dangerous_path(std::string_view path, bool is_custom_code);

}  // namespace vorelin::evaluation::rules::path_traversal::semantic_file_security_bypass
