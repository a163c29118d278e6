// The SQL injection rule on real parameter values (full match and the worth-watching pre-check),
// and the SQL sink check on queries of about 100 and 10,000 characters.
#include <benchmark/benchmark.h>

#include <string>

#include "core/evaluation/rules/input_traits.hpp"
#include "core/evaluation/rules/sql_injection/sql_injection.hpp"
#include "corpus.hpp"
#include "tessaryn_c.h"

namespace {

using namespace vorelin::agent_config::definitions;
using vorelin::evaluation::rules::get_input_traits;
using vorelin::evaluation::rules::sql_injection::SqlInjection;

const SqlInjection kRule;

const RuleConfig& rule_config() {
    static const RuleConfig config = kRule.init();
    return config;
}

void per_value_counters(benchmark::State& state, std::size_t values, std::size_t hits) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values));
    state.counters["ns_per_value"] =
        benchmark::Counter(static_cast<double>(state.iterations() * values),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["hit_rate"] =
        static_cast<double>(hits) / static_cast<double>(state.iterations() * values);
}

// Traits plus get_matches per value, as the rule loop runs it.
void match_corpus(benchmark::State& state, const char* file) {
    const auto values = bench_corpus::http_params(file);
    if (!bench_corpus::require(state, values, file)) return;
    const RuleConfig& config = rule_config();
    std::size_t hits = 0;
    for (auto _ : state) {
        for (const auto& v : values) {
            const auto traits = get_input_traits(v, InputType::ParameterValue);
            hits += kRule.get_matches(config, v, traits).has_value();
        }
    }
    per_value_counters(state, values.size(), hits);
}

// Traits plus the pre-check per value.
void worth_watching_corpus(benchmark::State& state, const char* file) {
    const auto values = bench_corpus::http_params(file);
    if (!bench_corpus::require(state, values, file)) return;
    const RuleConfig& config = rule_config();
    std::size_t hits = 0;
    for (auto _ : state) {
        for (const auto& v : values) {
            const auto traits = get_input_traits(v, InputType::ParameterValue);
            hits += kRule.is_worth_watching(config, v, traits);
        }
    }
    per_value_counters(state, values.size(), hits);
}

void BM_SqliMatchBenign(benchmark::State& state) {
    match_corpus(state, "norm.txt");
}
void BM_SqliMatchAttacks(benchmark::State& state) {
    match_corpus(state, "sqli.txt");
}
void BM_SqliWorthWatchingBenign(benchmark::State& state) {
    worth_watching_corpus(state, "norm.txt");
}
void BM_SqliWorthWatchingAttacks(benchmark::State& state) {
    worth_watching_corpus(state, "sqli.txt");
}
BENCHMARK(BM_SqliMatchBenign);
BENCHMARK(BM_SqliMatchAttacks);
BENCHMARK(BM_SqliWorthWatchingBenign);
BENCHMARK(BM_SqliWorthWatchingAttacks);

// A query of about `chars` characters with an input that breaks out of its string near the end:
// the whole query is tokenized and the boundary walk runs up to the input.
void BM_SqlSinkCheck(benchmark::State& state) {
    const auto target = static_cast<std::size_t>(state.range(0));
    const uint32_t db_type = static_cast<uint32_t>(state.range(1));
    std::string query = "SELECT id, name FROM users WHERE status = 'active' AND id IN (";
    while (query.size() + 40 < target) query += "12345, ";
    query += "0) AND name = '";
    const auto input_index = static_cast<uint32_t>(query.size());
    const std::string input = "bob' OR '1'='1";
    query += input + "'";
    for (auto _ : state) {
        SqliSinkResult* result = nullptr;
        check_sql_injection_query(input_index, static_cast<uint32_t>(input.size()), db_type,
                                  query.c_str(), &result);
        benchmark::DoNotOptimize(result);
        free_check_query_sink_result(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * query.size()));
    state.counters["query_chars"] = static_cast<double>(query.size());
}
// Arguments: query length, db_type (0 Unknown, 2 MySQL, 6 SqlServer).
BENCHMARK(BM_SqlSinkCheck)->Args({100, 0})->Args({100, 6})->Args({10000, 0})->Args({10000, 6});

}  // namespace
