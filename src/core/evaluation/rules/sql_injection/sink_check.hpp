// The SQL sink check: does the untrusted part of a query, given by its character span, contain a
// token boundary? An input that stays inside one token (a string literal, a number, a word) has
// not changed the query's structure; one whose span holds a boundary has broken out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/evaluation/rules/sql_injection/tokenizer.hpp"

namespace vorelin::evaluation::rules::sql_injection {

inline constexpr std::string_view TARGET = "vorelin::evaluation::rules::sql_injection";

// Where an input breaks out of its token; all character indices into the query.
struct SinkBreakout {
    std::uint64_t start_index = 0;             // the input's first character
    std::uint64_t end_index = 0;               // just after the input
    std::uint64_t boundary_overrun_index = 0;  // first boundary strictly inside the input
    std::uint64_t input_boundary_index = 0;    // the boundary before it (0 when none)

    bool operator==(const SinkBreakout&) const = default;
};

// The first boundary strictly inside [start, end), with the one before it; nothing when the span
// holds none. `boundaries` is strictly increasing.
std::optional<SinkBreakout> find_breakout(const std::vector<std::uint64_t>& boundaries,
                                          std::uint64_t start, std::uint64_t end);

// "None", or "Some(SqliSinkResult { start_index: S, end_index: E, boundary_overrun_index: B,
// input_boundary_index: I })".
std::string describe(const std::optional<SinkBreakout>& result);

// The Debug line of one check.
std::string check_line(const std::optional<SinkBreakout>& result, std::uint32_t input_index,
                       std::uint32_t input_len, tokenizer::DbType db_type, std::string_view query);

// Tokenizes `query` (valid UTF-8) in the dialect of `db_type` and looks for a boundary inside
// the input's span; logs the verdict at Debug.
std::optional<SinkBreakout> check_sql_query(std::string_view query, std::uint32_t input_index,
                                            std::uint32_t input_len, tokenizer::DbType db_type);

}  // namespace vorelin::evaluation::rules::sql_injection
