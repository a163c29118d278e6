// Path traversal, the file-path sink check, the bot check and the NoSQL, server-side JavaScript,
// upload and prototype-pollution rules over real values: ns per value, rule called directly
// (traits computed per value, as the evaluation does).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/evaluation/rules/bot_blocker.hpp"
#include "core/evaluation/rules/input_traits.hpp"
#include "core/evaluation/rules/mongo.hpp"
#include "core/evaluation/rules/path_traversal/path_traversal.hpp"
#include "core/evaluation/rules/path_traversal/semantic_file_security_bypass.hpp"
#include "core/evaluation/rules/prototype_pollution.hpp"
#include "core/evaluation/rules/ssjs_injection.hpp"
#include "core/evaluation/rules/unsafe_file_upload.hpp"
#include "corpus.hpp"

namespace {

using namespace vorelin::agent_config::definitions;
namespace rules = vorelin::evaluation::rules;

// Times rule checks one value at a time and reports nanoseconds per value with the share of hits.
// Value lists used by several benchmarks are loaded at first use into function-local statics, and
// file reading stays outside the timed loops. A benchmark hands its list to rule_over,
// file_path_check or bot_check, which leaves early if the list is refused, prepares any
// configuration once, loops over the values and passes its totals to per_value_counters. Hits are
// summed over all iterations, so that helper divides by iterations times values.
const std::vector<std::string>& benign() {
    static const auto values = bench_corpus::http_params("norm.txt");
    return values;
}

// Every attack file of the shared corpora, one after the other.
const std::vector<std::string>& attacks() {
    // Google Benchmark may call a benchmark function several times while it settles the iteration
    // count; the static keeps those calls from reading the files again.
    static const auto values = bench_corpus::all_attacks();
    return values;
}

const std::vector<std::string>& traversal_attacks() {
    static const auto values = bench_corpus::http_params("path-traversal.txt");
    return values;
}

// `hits` must be the total over all iterations, not one pass: 10 iterations over 200 values with
// 500 hits give processed = 2000 and hit_ratio = 0.25.
void per_value_counters(benchmark::State& state, std::size_t values, std::size_t hits) {
    const auto processed = static_cast<double>(state.iterations() * values);
    // kIsRate divides the count by the measured time and kInvert turns the result over, which
    // gives seconds per value: 2000 values in 0.001 s are 2,000,000 per second, so 5e-7, or 500
    // ns.
    state.counters["ns_per_value"] =
        benchmark::Counter(processed, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The fallback divisor avoids a division by zero when nothing was processed.
    state.counters["hit_ratio"] = static_cast<double>(hits) / (processed > 0 ? processed : 1.0);
}

// Each RuleT has its own instantiation and so its own `rule` and `slot`; benchmarks of the same
// rule share them, whatever their values or type.
template <class RuleT>
void rule_over(benchmark::State& state, const std::vector<std::string>& values, InputType type,
               const char* what) {
    if (!bench_corpus::require(state, values, what)) return;
    static const RuleT rule;
    static const RuleConfig slot = rule.init();
    std::size_t hits = 0;
    for (auto _ : state) {
        for (const auto& v : values) {
            // `type` reaches the rule only through these traits.
            const auto traits = rules::get_input_traits(v, type);
            if (auto findings = rule.get_matches(slot, v, traits)) {
                // Scoring runs only for values with findings, so a list with more hits also pays
                // for more scoring.
                benchmark::DoNotOptimize(rule.score(*findings));
                ++hits;
            }
        }
    }
    per_value_counters(state, values.size(), hits);
}

// The attack variant runs every attack file through the one rule, so its hit_ratio is a share of
// all attack kinds, not of the kind the rule looks for. The macro ends in its own semicolon, so
// its uses have none.
#define RULE_BENCH(Name, RuleT, Type)                                     \
    void BM_##Name##_Benign(benchmark::State& s) {                        \
        rule_over<RuleT>(s, benign(), Type, "http-params/norm.txt");      \
    }                                                                     \
    void BM_##Name##_Attacks(benchmark::State& s) {                       \
        rule_over<RuleT>(s, attacks(), Type, "http-params attack files"); \
    }                                                                     \
    BENCHMARK(BM_##Name##_Benign);                                        \
    BENCHMARK(BM_##Name##_Attacks);

RULE_BENCH(PathTraversal, rules::path_traversal::PathTraversal, InputType::ParameterValue)
RULE_BENCH(NosqlMongo, rules::mongo::NosqlInjectionMongo, InputType::ParameterValue)
RULE_BENCH(Ssjs, rules::ssjs_injection::SsjsInjection, InputType::JsonValue)
RULE_BENCH(UnsafeFileUpload, rules::unsafe_file_upload::UnsafeFileUpload, InputType::MultipartName)
RULE_BENCH(PrototypePollution, rules::prototype_pollution::PrototypePollution, InputType::JsonKey)

void BM_PathTraversal_TraversalAttacks(benchmark::State& s) {
    // The traversal file alone, whose hit_ratio is not thinned out by other kinds of attack as in
    // BM_PathTraversal_Attacks.
    rule_over<rules::path_traversal::PathTraversal>(
        s, traversal_attacks(), InputType::ParameterValue, "http-params/path-traversal.txt");
}
BENCHMARK(BM_PathTraversal_TraversalAttacks);

// The sink check for custom code (normalisation included) on paths and on ordinary values.
void file_path_check(benchmark::State& state, const std::vector<std::string>& values,
                     const char* what) {
    if (!bench_corpus::require(state, values, what)) return;
    using rules::path_traversal::semantic_file_security_bypass::is_dangerous_path;
    std::size_t hits = 0;
    for (auto _ : state) {
        for (const auto& v : values) hits += is_dangerous_path(v, true) ? 1 : 0;
    }
    per_value_counters(state, values.size(), hits);
}
void BM_FilePathCheck_TraversalAttacks(benchmark::State& s) {
    file_path_check(s, traversal_attacks(), "http-params/path-traversal.txt");
}
void BM_FilePathCheck_Benign(benchmark::State& s) {
    file_path_check(s, benign(), "http-params/norm.txt");
}
BENCHMARK(BM_FilePathCheck_TraversalAttacks);
BENCHMARK(BM_FilePathCheck_Benign);

// The bot check over User-Agent values: real browsers and crawlers, and the generated browser
// list.
void bot_check(benchmark::State& state, const std::vector<std::string>& values, const char* what) {
    if (!bench_corpus::require(state, values, what)) return;
    // Built once from a temporary rule, before timing starts; check_for_bot needs only this
    // configuration, not the rule object.
    static const RuleConfig slot = rules::bot_blocker::BotBlocker().init();
    std::size_t hits = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& v : values) {
            if (rules::bot_blocker::check_for_bot(slot, v)) ++hits;
            // This already grows with each iteration, so SetBytesProcessed below takes it without
            // multiplying by the iteration count.
            bytes += v.size();
        }
    }
    per_value_counters(state, values.size(), hits);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
void BM_BotCheck_RealUserAgents(benchmark::State& s) {
    bot_check(s, bench_corpus::own("real_user_agents.txt"), "real_user_agents.txt");
}
void BM_BotCheck_GeneratedBrowsers(benchmark::State& s) {
    bot_check(s, bench_corpus::own("user_agents.txt"), "user_agents.txt");
}
BENCHMARK(BM_BotCheck_RealUserAgents);
BENCHMARK(BM_BotCheck_GeneratedBrowsers);

}  // namespace
