// What a log statement costs on the request path. Filtered out (logging off, or a Debug statement
// while the level is Warn), a statement is one comparison with the process-wide maximum level: it
// formats nothing and allocates nothing, whatever its arguments would cost. The written statement
// is there for contrast.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "core/agent_config/logging.hpp"
#include "corpus.hpp"
#include "tessaryn_c.h"

// Every allocation of the program is counted, so that a benchmark can show it made none. (GCC
// cannot see that the replaced operator delete pairs with the replaced operator new.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long> ALLOCATIONS{0};
}

void* operator new(std::size_t size) {
    ALLOCATIONS.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using vorelin::agent_config::definitions::InputType;
using vorelin::agent_config::logging::log_value;
using vorelin::agent_config::logging::MAX_LEVEL;

constexpr std::string_view TARGET = "vorelin::evaluation::input_analysis::input";

const std::vector<std::string>& values() {
    static const std::vector<std::string> corpus = bench_corpus::http_params("norm.txt");
    return corpus;
}

// Starts the file logger once, disabled, in a directory removed at exit.
void start_logger() {
    static const bool started = [] {
        ::unsetenv("TESSARYN_LOG_FILTER");
        ::unsetenv("TESSARYN_VORELIN_LOG_LEVEL");
        ::unsetenv("TESSARYN_VORELIN_LOG_DIR");
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tessaryn_logging_bench_XXXXXX").string();
        static const std::string dir = ::mkdtemp(pattern.data());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        });
        return init_with_options(false, dir.c_str(), "warn") == 0;
    }();
    if (!started) std::abort();
}

void report(benchmark::State& state, long allocations) {
    state.counters["allocs/stmt"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["max_level"] = MAX_LEVEL.load();
}

// The loop alone: what every benchmark below pays besides its statement.
void BM_LoopOnly(benchmark::State& state) {
    const auto& corpus = values();
    if (!bench_corpus::require(state, corpus, "http-params/norm.txt")) return;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& value = corpus[i++ % corpus.size()];
        benchmark::DoNotOptimize(value.data());
    }
}

// A Debug statement of the kind the evaluation logs for every input, with logging off.
void BM_FilteredStatement_LoggingOff(benchmark::State& state) {
    const auto& corpus = values();
    if (!bench_corpus::require(state, corpus, "http-params/norm.txt")) return;
    start_logger();
    change_log_settings(false, nullptr);
    const long before = ALLOCATIONS.load();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& value = corpus[i++ % corpus.size()];
        benchmark::DoNotOptimize(value.data());
        LOG_DEBUG(TARGET, "sql-injection - evaluated 'ParameterValue'. score: 0. input: {}",
                  log_value(value, InputType::ParameterValue));
    }
    report(state, ALLOCATIONS.load() - before);
}

// The same statement while logging is on at Warn: filtered by the same comparison.
void BM_FilteredStatement_LevelWarn(benchmark::State& state) {
    const auto& corpus = values();
    if (!bench_corpus::require(state, corpus, "http-params/norm.txt")) return;
    start_logger();
    change_log_settings(true, "warn");
    const long before = ALLOCATIONS.load();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& value = corpus[i++ % corpus.size()];
        benchmark::DoNotOptimize(value.data());
        LOG_DEBUG(TARGET, "sql-injection - evaluated 'ParameterValue'. score: 0. input: {}",
                  log_value(value, InputType::ParameterValue));
    }
    report(state, ALLOCATIONS.load() - before);
    change_log_settings(false, nullptr);
}

// For contrast: a statement that passes and is written to the log file.
void BM_WrittenStatement_LevelWarn(benchmark::State& state) {
    const auto& corpus = values();
    if (!bench_corpus::require(state, corpus, "http-params/norm.txt")) return;
    start_logger();
    change_log_settings(true, "warn");
    const long before = ALLOCATIONS.load();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& value = corpus[i++ % corpus.size()];
        LOG_WARN(TARGET, "sql-injection - evaluated 'ParameterValue'. score: 0. input: {}",
                 log_value(value, InputType::ParameterValue));
    }
    report(state, ALLOCATIONS.load() - before);
    change_log_settings(false, nullptr);
}

BENCHMARK(BM_LoopOnly);
BENCHMARK(BM_FilteredStatement_LoggingOff);
BENCHMARK(BM_FilteredStatement_LevelWarn);
BENCHMARK(BM_WrittenStatement_LevelWarn)->Iterations(20000);

}  // namespace
