// Does a shell command line name one of a few sensitive system files, once the usual obfuscations
// (variable references, quotes, backslashes, doubled slashes, "/./" segments) are undone?
#pragma once

#include <array>
#include <string_view>

namespace vorelin::evaluation::rules::cmd_injection::semantic_dangerous_path {

inline constexpr std::string_view TARGET =
    "vorelin::evaluation::rules::cmd_injection::semantic_dangerous_path";

inline constexpr std::array<std::string_view, 3> DANGEROUS_PATHS = {"/etc/passwd", "/etc/shadow",
                                                                    "/etc/hosts"};

// `command` is UTF-8.
bool contains_dangerous_path(std::string_view command);

// Compiles the expressions that undo the obfuscations; called when the configuration is built,
// so that no check compiles anything.
void prepare();

}  // namespace vorelin::evaluation::rules::cmd_injection::semantic_dangerous_path
