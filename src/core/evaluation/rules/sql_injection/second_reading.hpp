// A second reading of a query for the token boundaries its database sees and the sink tokenizer
// does not: the tokenizer knows six operator characters, so `id||1` (OR in MySQL), `a&&b`, a
// PostgreSQL dollar-quoted string (`$$...$$`, `$tag$...$tag$`) or a comment opened by `#` (MySQL)
// or by `--` and a blank stays one word to it while the database reads several tokens. Only the
// request-scoped sink check asks it, after the tokenizer found no break-out; the check of one
// span keeps its own answers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/evaluation/rules/sql_injection/tokenizer.hpp"

namespace vorelin::evaluation::rules::sql_injection::second_reading {

// Character indexes (code points) of the boundaries the second reading adds, increasing: the
// start and the end of each such operator, word (`XOR`) or dollar-quoted string, the start of
// each such comment. Quoted strings and identifiers are read past, not into. `query` is UTF-8.
std::vector<std::uint64_t> boundaries(std::string_view query, tokenizer::DbType db_type);

}  // namespace vorelin::evaluation::rules::sql_injection::second_reading
