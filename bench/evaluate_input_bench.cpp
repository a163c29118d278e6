// evaluate_input as the host calls it (UTF-8 check, mask, rule loop, C records, free) on every
// value of the shared corpora as a ParameterValue: benign values and attack values, with all
// rules and with each rule alone. Counters: mean, median and 99th-percentile ns per value, and
// the results handed out per value.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "corpus.hpp"
#include "per_value.hpp"
#include "tessaryn_c.h"

namespace {

constexpr uint64_t kParameterValue = 9;

const std::vector<std::string>& benign() {
    static const auto values = bench_corpus::http_params("norm.txt");
    return values;
}

// Every attack file of the shared corpora, one after the other.
const std::vector<std::string>& attacks() {
    static const auto values = bench_corpus::all_attacks();
    return values;
}

uint64_t evaluate(const std::string& value, uint64_t mask) {
    uint64_t count = 0;
    CEvalResult* results = nullptr;
    if (evaluate_input(value.c_str(), kParameterValue, mask, false, &count, &results) != 0) {
        return 0;
    }
    free_eval_result(results);
    return count;
}

void evaluate_corpus(benchmark::State& state, const std::vector<std::string>& values,
                     const char* what) {
    if (!bench_corpus::require(state, values, what)) return;
    const auto mask = static_cast<uint64_t>(state.range(0));
    init();
    uint64_t results = 0;
    for (auto _ : state) {
        for (const auto& v : values) results += evaluate(v, mask);
    }
    state.counters["results_per_value"] =
        static_cast<double>(results) / static_cast<double>(state.iterations() * values.size());
    bench_per_value::add_counters(state, values, [mask](const std::string& v) {
        benchmark::DoNotOptimize(evaluate(v, mask));
    });
}

void BM_EvaluateInputBenign(benchmark::State& state) {
    evaluate_corpus(state, benign(), "http-params/norm.txt");
}
void BM_EvaluateInputAttacks(benchmark::State& state) {
    evaluate_corpus(state, attacks(), "http-params attack files");
}

// 1023 = all rules; then each rule alone, in bit order (unsafe-file-upload, path-traversal,
// reflected-xss, sql-injection, cmd-injection, nosql-injection-mongo, bot-blocker,
// ssjs-injection, method-tampering, prototype-pollution).
#define EVERY_RULE                                                                                 \
    Arg(1023)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Arg( \
        512)
BENCHMARK(BM_EvaluateInputBenign)->EVERY_RULE;
BENCHMARK(BM_EvaluateInputAttacks)->EVERY_RULE;

// All rules on each attack file on its own.
void BM_EvaluateInputAttackFile(benchmark::State& state, const char* file) {
    const auto values = bench_corpus::http_params(file);
    evaluate_corpus(state, values, file);
}
BENCHMARK_CAPTURE(BM_EvaluateInputAttackFile, sqli, "sqli.txt")->Arg(1023);
BENCHMARK_CAPTURE(BM_EvaluateInputAttackFile, xss, "xss.txt")->Arg(1023);
BENCHMARK_CAPTURE(BM_EvaluateInputAttackFile, cmdi, "cmdi.txt")->Arg(1023);
BENCHMARK_CAPTURE(BM_EvaluateInputAttackFile, path_traversal, "path-traversal.txt")->Arg(1023);

}  // namespace
