/*
 * Decides whether a character span of a query holds a token boundary. The tokenizer first fills a
 * list of boundaries, a binary search then looks for one strictly inside the span, and the outcome
 * is written to the debug log and returned.
 */
#include "core/evaluation/rules/sql_injection/sink_check.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/agent_config/logging.hpp"

namespace vorelin::evaluation::rules::sql_injection {

std::optional<SinkBreakout> find_breakout(const std::vector<std::uint64_t>& boundaries,
                                          std::uint64_t start, std::uint64_t end) {
    // The first boundary after the start; increasing, so a binary search finds it, and a request
    // may ask this for many spans of one query.
    const auto at = std::upper_bound(boundaries.begin(), boundaries.end(), start);
    // With boundaries 0, 3, 7, 9 the span [3, 9) yields 7, with 3 as the one before. The span [3,
    // 7) yields nothing, because a boundary on either edge only delimits the input.
    if (at == boundaries.end() || *at >= end) return std::nullopt;
    return SinkBreakout{start, end, *at, at == boundaries.begin() ? 0 : *(at - 1)};
}

std::string describe(const std::optional<SinkBreakout>& result) {
    if (!result) return "None";
    // Doubled braces are fmt's escape for a literal brace; the single pairs take the values.
    return fmt::format(
        "Some(SqliSinkResult {{ start_index: {}, end_index: {}, boundary_overrun_index: {}, "
        "input_boundary_index: {} }})",
        result->start_index, result->end_index, result->boundary_overrun_index,
        result->input_boundary_index);
}

std::string check_line(const std::optional<SinkBreakout>& result, std::uint32_t input_index,
                       std::uint32_t input_len, tokenizer::DbType db_type, std::string_view query) {
    return fmt::format(
        "check_sql_query - result: {}. input_index: {}. input_len: {}. db_type: {}. sql: {}",
        describe(result), input_index, input_len, tokenizer::db_type_name(db_type),
        agent_config::logging::cut_input(query));
}

std::optional<SinkBreakout> check_sql_query(std::string_view query, std::uint32_t input_index,
                                            std::uint32_t input_len, tokenizer::DbType db_type) {
    std::optional<SinkBreakout> result;
    {
        // The inner block frees this list before the log line is built; only the result outlives
        // it.
        std::vector<std::uint64_t> boundaries;
        boundaries.reserve(query.size() / 2 + 8);  // room for dense queries: no regrowth
        tokenizer::SqlTokenizer(query, tokenizer::make_dialect(db_type), boundaries).tokenize();
        // Computed in 64 bits: index and length near 2^32 must not wrap.
        const std::uint64_t start = input_index;
        // Start is widened before the addition: 4294967295 plus 10 gives 4294967305, where 32 bits
        // would give 9.
        const std::uint64_t end = start + input_len;
        result = find_breakout(boundaries, start, end);
    }
    LOG_DEBUG(TARGET, "{}", check_line(result, input_index, input_len, db_type, query));
    return result;
}

}  // namespace vorelin::evaluation::rules::sql_injection
