// Where a shell command line first chains, substitutes or redirects another command, outside
// quoted strings, comments and arithmetic expansions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorelin::evaluation::rules::cmd_injection::semantic_chained_command {

inline constexpr std::string_view TARGET =
    "vorelin::evaluation::rules::cmd_injection::semantic_chained_command";

enum class ChainScanState : std::uint8_t {
    Normal,
    SingleQuoted,
    DoubleQuoted,
    Comment,
    Arithmetic
};

// The character index of the first chaining point of `command` (UTF-8), or nothing.
std::optional<std::uint64_t> index_of_chaining(std::string_view command);

}  // namespace vorelin::evaluation::rules::cmd_injection::semantic_chained_command
