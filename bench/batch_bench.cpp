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
#include "tessaryn_c.h"

namespace {

namespace fbs = vorelin_flatbuffers_batch;
using Message = std::vector<std::uint8_t>;

struct Group {
    std::uint64_t type = 0;
    std::vector<std::string> inputs;
};

// grouped_requests.tsv: request number, input type, text; consecutive lines of one type form a
// group.
std::vector<std::vector<Group>> load_requests() {
    std::map<int, std::vector<Group>> requests;
    for (const std::string& line : bench_corpus::own("grouped_requests.tsv")) {
        const auto tab1 = line.find('\t');
        const auto tab2 = line.find('\t', tab1 + 1);
        if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
        auto& groups = requests[std::stoi(line.substr(0, tab1))];
        const std::uint64_t type = std::stoull(line.substr(tab1 + 1, tab2 - tab1 - 1));
        if (groups.empty() || groups.back().type != type) groups.push_back({type, {}});
        groups.back().inputs.push_back(line.substr(tab2 + 1));
    }
    std::vector<std::vector<Group>> out;
    for (auto& [n, groups] : requests) out.push_back(std::move(groups));
    return out;
}

Message grouped_message(const std::vector<Group>& groups, std::uint64_t rules, bool timing) {
    flatbuffers::FlatBufferBuilder b;
    std::vector<flatbuffers::Offset<fbs::InputGroup>> offsets;
    for (const Group& g : groups) {
        offsets.push_back(fbs::CreateInputGroup(b, g.type, b.CreateVectorOfStrings(g.inputs)));
    }
    b.Finish(fbs::CreateGroupedInputBatch(b, rules, 0, b.CreateVector(offsets), timing));
    return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

// The same values as one flat batch (header names as keys of their values).
Message flat_message(const std::vector<Group>& groups, std::uint64_t rules) {
    std::vector<std::string> values, keys;
    std::vector<std::uint64_t> types;
    for (const Group& g : groups) {
        const bool pairs = g.type == 4;
        for (std::size_t k = 0; k < g.inputs.size(); k += pairs ? 2 : 1) {
            if (pairs && k + 1 >= g.inputs.size()) break;
            keys.push_back(pairs ? g.inputs[k] : std::string());
            values.push_back(g.inputs[pairs ? k + 1 : k]);
            types.push_back(g.type);
        }
    }
    flatbuffers::FlatBufferBuilder b;
    const auto v = b.CreateVectorOfStrings(values);
    const auto k = b.CreateVectorOfStrings(keys);
    const auto t = b.CreateVector(types);
    b.Finish(fbs::CreateInputBatch(b, v, k, t, rules, 0));
    return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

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
