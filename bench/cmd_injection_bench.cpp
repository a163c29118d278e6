// Command injection: the input rule over the shared request-value corpora, and the sink and
// semantic checks over command lines of a few sizes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/evaluation/rules/cmd_injection/cmd_injection.hpp"
#include "core/evaluation/rules/cmd_injection/semantic_chained_command.hpp"
#include "core/evaluation/rules/cmd_injection/semantic_dangerous_path.hpp"
#include "corpus.hpp"

namespace {

using namespace vorelin::agent_config::definitions;
namespace cmdi = vorelin::evaluation::rules::cmd_injection;
using vorelin::evaluation::rules::get_input_traits;

const RuleConfig& rule_config() {
    static const RuleConfig config = cmdi::CmdInjection{}.init();
    return config;
}

// The rule as the evaluation runs it: traits, full matching, score. Counters: the share of
// values the rule reports.
void BM_RuleMatches(benchmark::State& state, const char* file) {
    const auto corpus = bench_corpus::http_params(file);
    if (!bench_corpus::require(state, corpus, file)) return;
    const cmdi::CmdInjection rule;
    const RuleConfig& config = rule_config();
    std::size_t reported = 0;
    for (auto _ : state) {
        reported = 0;
        for (const std::string& value : corpus) {
            const auto traits = get_input_traits(value, InputType::ParameterValue);
            const auto findings = rule.get_matches(config, value, traits);
            if (findings) {
                benchmark::DoNotOptimize(rule.score(*findings));
                ++reported;
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
    state.counters["values"] = static_cast<double>(corpus.size());
    state.counters["reported"] = static_cast<double>(reported);
}
BENCHMARK_CAPTURE(BM_RuleMatches, benign, "norm.txt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RuleMatches, cmdi, "cmdi.txt")->Unit(benchmark::kMicrosecond);

// The worth-watching pre-check that prefer-worth-watching evaluation uses instead.
void BM_RuleWorthWatching(benchmark::State& state, const char* file) {
    const auto corpus = bench_corpus::http_params(file);
    if (!bench_corpus::require(state, corpus, file)) return;
    const cmdi::CmdInjection rule;
    const RuleConfig& config = rule_config();
    std::size_t watched = 0;
    for (auto _ : state) {
        watched = 0;
        for (const std::string& value : corpus) {
            const auto traits = get_input_traits(value, InputType::ParameterValue);
            watched += rule.is_worth_watching(config, value, traits);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
    state.counters["values"] = static_cast<double>(corpus.size());
    state.counters["watched"] = static_cast<double>(watched);
}
BENCHMARK_CAPTURE(BM_RuleWorthWatching, benign, "norm.txt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RuleWorthWatching, cmdi, "cmdi.txt")->Unit(benchmark::kMicrosecond);

// A command line of about `chars` characters: a program, a quoted option, then file arguments.
// The untrusted value sits in the middle as one harmless argument, so the bash pass finds
// nothing and the Windows pass runs too (the sink check's slowest path).
struct Command {
    std::string text;
    std::uint32_t input_index;
    std::uint32_t input_len;
};

Command command_of(std::size_t chars) {
    Command c{"tar --exclude='*.tmp' -czf /var/backups/site.tgz", 0, 0};
    std::size_t n = 0;
    while (c.text.size() < chars / 2) c.text += " docs/file_" + std::to_string(n++) + ".txt";
    c.text += ' ';
    c.input_index = static_cast<std::uint32_t>(c.text.size());
    c.text += "report-2024.pdf";
    c.input_len = 15;
    while (c.text.size() < chars) c.text += " img/photo_" + std::to_string(n++) + ".jpg";
    c.text.resize(chars);
    return c;
}

void BM_SinkCheck(benchmark::State& state) {
    const Command c = command_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(cmdi::check_command(c.input_index, c.input_len, c.text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.text.size()));
}
BENCHMARK(BM_SinkCheck)->Arg(50)->Arg(100)->Arg(10000);

// The same command with a value that breaks out at once: the bash pass decides alone.
void BM_SinkCheckBreakout(benchmark::State& state) {
    Command c = command_of(static_cast<std::size_t>(state.range(0)));
    c.text.replace(c.input_index, 15, "x.pdf; id #####");
    for (auto _ : state) {
        benchmark::DoNotOptimize(cmdi::check_command(c.input_index, c.input_len, c.text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.text.size()));
}
BENCHMARK(BM_SinkCheckBreakout)->Arg(50)->Arg(100)->Arg(10000);

// A command that never chains: the scan reads every character.
void BM_ChainedCommandScan(benchmark::State& state) {
    const Command c = command_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(cmdi::semantic_chained_command::index_of_chaining(c.text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.text.size()));
}
BENCHMARK(BM_ChainedCommandScan)->Arg(50)->Arg(100)->Arg(10000);

void BM_DangerousPath(benchmark::State& state) {
    const Command c = command_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(cmdi::semantic_dangerous_path::contains_dangerous_path(c.text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.text.size()));
}
BENCHMARK(BM_DangerousPath)->Arg(50)->Arg(100)->Arg(10000);

}  // namespace
