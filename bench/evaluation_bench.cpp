// The evaluation core: the traits pass, and evaluate_input's rule loop over real values.
#include <benchmark/benchmark.h>

#include "core/evaluation/input_analysis/input.hpp"
#include "core/evaluation/rules/input_traits.hpp"
#include "corpus.hpp"

namespace {

using namespace vorelin::agent_config::definitions;
using vorelin::evaluation::input_analysis::input::check_input;
using vorelin::evaluation::input_analysis::input::prepared_rules;
using vorelin::evaluation::rules::get_input_traits;

void BM_InputTraits(benchmark::State& state) {
    const auto values = bench_corpus::http_params("norm.txt");
    if (!bench_corpus::require(state, values, "http-params/norm.txt")) return;
    // Grows inside the timed loop, so it already covers all iterations and must not be multiplied
    // by their count when reported.
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& v : values) {
            benchmark::DoNotOptimize(get_input_traits(v, InputType::ParameterValue));
            bytes += v.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_InputTraits);

// ns per value through every rule that applies to a parameter value (or one rule: arg = mask).
void evaluate_corpus(benchmark::State& state, const char* file) {
    const auto values = bench_corpus::http_params(file);
    if (!bench_corpus::require(state, values, file)) return;
    // The rule set is fetched once, before timing starts, from the benchmark argument used as a
    // bit mask: 1023 sets bits 0 to 9, while 8 sets bit 3 alone.
    const auto& rules =
        prepared_rules(static_cast<std::uint64_t>(state.range(0)), InputType::ParameterValue);
    std::size_t found = 0;
    for (auto _ : state) {
        for (const auto& v : values) {
            found += check_input(v, rules, false).size();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
    // The rate flag divides the number of values by the elapsed time and the invert flag turns
    // that into time per value. The result is in seconds, printed with a unit prefix: 2,000,000
    // values in one second give 0.0000005, shown as 500n.
    state.counters["ns_per_value"] =
        benchmark::Counter(static_cast<double>(state.iterations() * values.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Divided by iterations only, so this is the total for one pass over the file and grows with
    // the file's length; compare it between masks on the same file, not between files.
    state.counters["verdicts_per_pass"] =
        static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_EvaluateBenign(benchmark::State& state) {
    evaluate_corpus(state, "norm.txt");
}
void BM_EvaluateSqliAttacks(benchmark::State& state) {
    evaluate_corpus(state, "sqli.txt");
}
void BM_EvaluateXssAttacks(benchmark::State& state) {
    evaluate_corpus(state, "xss.txt");
}

// 1023 = all rules; then each rule alone.
#define RULE_ARGS                                                                                  \
    Arg(1023)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Arg( \
        512)
// Eleven runs over the benign file, one for each mask; the attack files below run with the full
// mask only.
BENCHMARK(BM_EvaluateBenign)->RULE_ARGS;
BENCHMARK(BM_EvaluateSqliAttacks)->Arg(1023);
BENCHMARK(BM_EvaluateXssAttacks)->Arg(1023);

}  // namespace
