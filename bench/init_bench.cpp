// init: building the process-wide configuration (every rule's patterns, automata and tables) and
// deciding the log set-up (off here); and the first evaluation of a process that never called
// init, which builds the configuration itself. It happens once per process, so each measurement
// runs in a fresh child process that starts from nothing and reports how long `init` took and how
// much memory the process holds more afterwards. The time is the child's CPU time, so that a busy
// machine does not inflate it; its wall time is the counter wall_ms.
//
// Then what the first requests of a process cost once the configuration is built: 20,000
// distinct benign values, each evaluated once (all rules, as a parameter value) in a fresh child,
// each call timed on its own (CPU time of the thread). Nothing may be compiled on the request
// path, so the slowest of them (counter slowest_us) must stay near the others (median_us), not
// pay for a compile.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "tessaryn_c.h"

namespace {

struct InitFigures {
    double seconds = 0;  // CPU time of the process (the machine may be shared)
    double wall_seconds = 0;
    double heap_bytes = 0;  // held by the allocator after the build, minus before
    double rss_bytes = 0;   // resident pages after the build, minus before
    bool ok = false;
};

double resident_bytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double heap_in_use() {
    return static_cast<double>(mallinfo2().uordblks);
}

// What the child does first: `init`, or an evaluation in a process that never called it (the
// configuration is then built by that call).
using FirstCall = bool (*)();

bool call_init() {
    return init() == 0;
}

template <const char* kValue>
bool call_evaluate() {
    uint64_t count = 0;
    CEvalResult* results = nullptr;
    if (evaluate_input(kValue, TESSARYN_INPUT_PARAMETER_VALUE, TESSARYN_ALL_RULES, false, &count,
                       &results) != 0) {
        return false;
    }
    free_eval_result(results);
    return true;
}

constexpr char kBenign[] = "garden chairs";
constexpr char kAttack[] = "1' OR '1'='1' --";

// Runs in the child: the first call of the process, timed.
InitFigures build_once(FirstCall first) {
    InitFigures f;
    const double heap_before = heap_in_use();
    const double rss_before = resident_bytes();
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    f.ok = first();
    const auto t1 = std::chrono::steady_clock::now();
    f.seconds = cpu_seconds() - cpu0;
    f.wall_seconds = std::chrono::duration<double>(t1 - t0).count();
    f.heap_bytes = heap_in_use() - heap_before;
    f.rss_bytes = resident_bytes() - rss_before;
    return f;
}

// Forks, builds in the child, reads its figures back through a pipe.
bool measure_in_child(InitFigures& out, FirstCall first) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        const InitFigures f = build_once(first);
        const ssize_t written = write(fds[1], &f, sizeof f);
        _exit(written == static_cast<ssize_t>(sizeof f) ? 0 : 1);
    }
    close(fds[1]);
    const ssize_t got = read(fds[0], &out, sizeof out);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got == static_cast<ssize_t>(sizeof out) && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0 && out.ok;
}

void run_first_calls(benchmark::State& state, FirstCall first) {
    double heap = 0;
    double rss = 0;
    double wall = 0;
    for (auto _ : state) {
        InitFigures f;
        if (!measure_in_child(f, first)) {
            state.SkipWithError("the first call failed in a child process");
            return;
        }
        state.SetIterationTime(f.seconds);
        heap += f.heap_bytes;
        rss += f.rss_bytes;
        wall += f.wall_seconds;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["heap_MB"] = heap / n / (1024.0 * 1024.0);
    state.counters["rss_MB"] = rss / n / (1024.0 * 1024.0);
    state.counters["wall_ms"] = wall / n * 1e3;
}

void BM_Init(benchmark::State& state) {
    run_first_calls(state, call_init);
}
BENCHMARK(BM_Init)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The first evaluation of a process that never called init, of a benign value and of an attack
// (which reaches more of the rules' expressions).
void BM_FirstEvaluationBenign(benchmark::State& state) {
    run_first_calls(state, call_evaluate<kBenign>);
}
BENCHMARK(BM_FirstEvaluationBenign)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FirstEvaluationAttack(benchmark::State& state) {
    run_first_calls(state, call_evaluate<kAttack>);
}
BENCHMARK(BM_FirstEvaluationAttack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- the first requests after the configuration is built ----

constexpr std::size_t kFirstValues = 20'000;

// Distinct benign values: the shared corpus's ordinary parameter values, then the project's own
// non-English text and browser user agents, up to kFirstValues.
std::vector<std::string> first_values() {
    std::vector<std::string> values;
    std::set<std::string> seen;
    for (auto part : {bench_corpus::http_params("norm.txt"), bench_corpus::own("non_english.txt"),
                      bench_corpus::own("real_user_agents.txt")}) {
        for (std::string& v : part) {
            if (values.size() == kFirstValues) return values;
            if (seen.insert(v).second) values.push_back(std::move(v));
        }
    }
    return values;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct ValueFigures {
    double total_seconds = 0;  // CPU time of all the calls
    double median_us = 0;
    double slowest_us = 0;
    bool ok = false;
};

// Runs in the child: `init` (or, without it, a first evaluation that builds the configuration,
// not counted), then every value once.
ValueFigures first_requests(const std::vector<std::string>& values, bool with_init) {
    ValueFigures f;
    if (with_init ? !call_init() : !call_evaluate<kBenign>()) return f;
    std::vector<double> us;
    us.reserve(values.size());
    for (const std::string& v : values) {
        uint64_t count = 0;
        CEvalResult* results = nullptr;
        const double t0 = thread_cpu_seconds();
        const int32_t rc = evaluate_input(v.c_str(), TESSARYN_INPUT_PARAMETER_VALUE,
                                          TESSARYN_ALL_RULES, false, &count, &results);
        const double t1 = thread_cpu_seconds();
        free_eval_result(results);
        if (rc != 0) return f;
        us.push_back((t1 - t0) * 1e6);
        f.total_seconds += t1 - t0;
    }
    if (us.empty()) return f;
    f.slowest_us = *std::max_element(us.begin(), us.end());
    std::nth_element(us.begin(), us.begin() + static_cast<std::ptrdiff_t>(us.size() / 2), us.end());
    f.median_us = us[us.size() / 2];
    f.ok = true;
    return f;
}

void run_first_requests(benchmark::State& state, bool with_init) {
    const std::vector<std::string> values = first_values();
    if (values.size() < kFirstValues) {
        state.SkipWithError("the benign corpora are missing or too small");
        return;
    }
    double median = 0;
    double slowest = 0;
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const ValueFigures f = first_requests(values, with_init);
            const ssize_t written = write(fds[1], &f, sizeof f);
            _exit(written == static_cast<ssize_t>(sizeof f) ? 0 : 1);
        }
        close(fds[1]);
        ValueFigures f;
        const ssize_t got = pid < 0 ? -1 : read(fds[0], &f, sizeof f);
        close(fds[0]);
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        if (got != static_cast<ssize_t>(sizeof f) || !f.ok) {
            state.SkipWithError("the evaluations failed in a child process");
            return;
        }
        state.SetIterationTime(f.total_seconds);
        median += f.median_us;
        slowest += f.slowest_us;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["values"] = static_cast<double>(values.size());
    state.counters["median_us"] = median / n;
    state.counters["slowest_us"] = slowest / n;
}

void BM_FirstBenignValuesAfterInit(benchmark::State& state) {
    run_first_requests(state, true);
}
BENCHMARK(BM_FirstBenignValuesAfterInit)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The same in a process that never called init: its first evaluation built the configuration.
void BM_FirstBenignValuesAfterFirstEvaluation(benchmark::State& state) {
    run_first_requests(state, false);
}
BENCHMARK(BM_FirstBenignValuesAfterFirstEvaluation)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
