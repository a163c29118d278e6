// One realistic request per grouped batch, through the export as a host calls it: the 20
// requests of bench/corpora/requests (path, query, cookies, a dozen headers, a JSON body's keys
// and strings, about 50 evaluated values each), all rules, with and without timings.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "batch_generated.h"
#include "core/agent_config/configuration.hpp"
#include "core/agent_config/definitions.hpp"
#include "core/evaluation/input_analysis/batch_verify.hpp"
#include "corpus.hpp"
#include "grouped_requests.hpp"
#include "tessaryn_c.h"

namespace {

namespace fbs = vorelin_flatbuffers_batch;
using bench_requests::flat_message;
using bench_requests::grouped_message;
using bench_requests::load_requests;
using bench_requests::Message;

// Time per request (CPU time of the benchmark thread) and verdicts per request.
void report(benchmark::State& state, std::size_t requests, std::size_t findings) {
    const double calls = static_cast<double>(state.iterations() * requests);
    state.counters["per_request"] =
        benchmark::Counter(calls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["findings_per_request"] = static_cast<double>(findings) / calls;
}

std::size_t count_findings(const std::uint8_t* out, bool grouped) {
    if (out == nullptr) return 0;
    if (grouped) {
        const auto* f = flatbuffers::GetRoot<fbs::GroupedBatchResult>(out)->findings();
        return f == nullptr ? 0 : f->size();
    }
    return flatbuffers::GetRoot<fbs::BatchResult>(out)->findings()->size();
}

template <class Build, class Export>
void run(benchmark::State& state, Build build, Export fn, bool grouped) {
    const auto requests = load_requests();
    if (requests.empty()) {
        state.SkipWithError("corpus not found: grouped_requests.tsv");
        return;
    }
    std::vector<Message> messages;
    for (const auto& groups : requests) messages.push_back(build(groups));
    vorelin::agent_config::definitions::config();
    std::size_t findings = 0;
    for (auto _ : state) {
        for (const Message& m : messages) {
            std::int32_t size = 0;
            std::uint8_t* out = nullptr;
            if (fn(m.data(), static_cast<std::uint32_t>(m.size()), &size, &out) != 0) std::abort();
            findings += count_findings(out, grouped);
            free_batch_result(out);
        }
    }
    report(state, messages.size(), findings);
}

// Argument: 1 asks for per-rule timings.
void BM_GroupedRequest(benchmark::State& state) {
    const bool timing = state.range(0) != 0;
    run(
        state, [&](const auto& groups) { return grouped_message(groups, 1023, timing); },
        evaluate_grouped_batch, true);
}
BENCHMARK(BM_GroupedRequest)->ArgName("timing")->Arg(0)->Arg(1);

void BM_FlatRequest(benchmark::State& state) {
    run(
        state, [](const auto& groups) { return flat_message(groups, 1023); }, evaluate_input_batch,
        false);
}
BENCHMARK(BM_FlatRequest);

// Verification alone: the standard verifier and the walk with its UTF-8 checks.
void BM_VerifyGroupedRequest(benchmark::State& state) {
    namespace verify = vorelin::evaluation::input_analysis::batch_verify;
    const auto requests = load_requests();
    if (requests.empty()) {
        state.SkipWithError("corpus not found: grouped_requests.tsv");
        return;
    }
    std::vector<Message> messages;
    for (const auto& groups : requests) messages.push_back(grouped_message(groups, 1023, false));
    for (auto _ : state) {
        for (const Message& m : messages) verify::verify(m, verify::Root::GroupedInputBatch);
    }
    report(state, messages.size(), 0);
}
BENCHMARK(BM_VerifyGroupedRequest);

}  // namespace
