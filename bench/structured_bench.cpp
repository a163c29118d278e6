// Structured inputs through their exports: JSON bodies (MB/s), a long URL-encoded form, and the
// headers of ordinary browser requests (most of which leave through the safe-header test).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/agent_config/configuration.hpp"
#include "core/agent_config/definitions.hpp"
#include "core/is_safe_checkers/safe_headers.hpp"
#include "corpus.hpp"
#include "json/parser.hpp"
#include "tessaryn_c.h"

namespace {

// Times the exported evaluation calls on whole structured inputs, with the JSON parser and the
// safe-header test also measured alone for comparison. Inputs are read or generated before the
// timed loop; inside it each call gets a zeroed count and a null result pointer, and a successful
// result is freed before the next call, so freeing is part of the measured time. Record counts are
// summed over all iterations and divided back to a figure per body, form or pass. This mask, 1023,
// has its ten low bits set and goes to all the evaluation calls here.
constexpr std::uint64_t kAllRules = 1023;

// ---- bodies ----

// The JSON bodies of the recorded requests.
std::vector<std::string> request_bodies() {
    // Keeps only bodies whose very first character opens an object or array; an empty body, a form
    // or a JSON text with leading blanks is left out.
    std::vector<std::string> bodies;
    for (const std::string& request : bench_corpus::recorded_requests()) {
        auto body = bench_corpus::request_body(request);
        if (body && !body->empty() && (body->front() == '{' || body->front() == '[')) {
            // The body is moved out of the optional, which is not read again.
            bodies.push_back(std::move(*body));
        }
    }
    return bodies;
}

// `bodies` must not be empty, since records_per_body divides by its size; the callers check this
// or pass a single generated body.
void evaluate_json_bodies(benchmark::State& state, const std::vector<std::string>& bodies) {
    std::size_t bytes = 0, records = 0;
    for (auto _ : state) {
        for (const auto& body : bodies) {
            uint64_t count = 0;
            CEvalResult* results = nullptr;
            if (evaluate_json(body.c_str(), kAllRules, false, &count, &results) != 0) {
                // SkipWithError only marks the run as failed and does not leave the function, so
                // the return is needed to stop the loop and skip the counters.
                state.SkipWithError("evaluate_json failed");
                return;
            }
            free_eval_result(results);
            records += count;
            // Summed inside the loop, so the total already covers all iterations when it is
            // reported.
            bytes += body.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // For example, 50 records from 100 iterations over 2 bodies give 50 / 200 = 0.25 records per
    // body.
    state.counters["records_per_body"] =
        static_cast<double>(records) / static_cast<double>(state.iterations() * bodies.size());
}

void BM_EvaluateJsonApiBodies(benchmark::State& state) {
    const auto bodies = request_bodies();
    if (bodies.empty()) {
        state.SkipWithError("corpus not found: bench/corpora/requests");
        return;
    }
    evaluate_json_bodies(state, bodies);
}
BENCHMARK(BM_EvaluateJsonApiBodies);

void BM_EvaluateJson1MB(benchmark::State& state) {
    // The braces make a vector of one body, built before evaluate_json_bodies starts its timed
    // loop. 1 << 20 is 1,048,576 bytes.
    evaluate_json_bodies(state, {bench_corpus::generated_json(1 << 20)});
}
BENCHMARK(BM_EvaluateJson1MB)->Unit(benchmark::kMillisecond);

// Generated bodies from 200 bytes to 1 MB (argument: size in bytes).
void BM_EvaluateJsonSized(benchmark::State& state) {
    evaluate_json_bodies(state,
                         {bench_corpus::generated_json(static_cast<std::size_t>(state.range(0)))});
}
// The last size equals that of BM_EvaluateJson1MB, so those two can be checked against each other.
BENCHMARK(BM_EvaluateJsonSized)->Arg(200)->Arg(10000)->Arg(100000)->Arg(1 << 20);

// The reader alone, for comparison with the rule work above.
void BM_ParseJson1MB(benchmark::State& state) {
    const std::string body = bench_corpus::generated_json(1 << 20);
    std::size_t strings = 0;
    // The callback ignores its arguments and only counts its calls, so that next to nothing is
    // added to the parser's own time. The body comes from the same generator and size as in
    // BM_EvaluateJson1MB.
    auto count = [&](std::string_view, std::span<const vorelin::json::lexemes::Token>,
                     const vorelin::json::lexemes::Token&, bool) { ++strings; };
    for (auto _ : state) {
        if (vorelin::json::parser::parse(body, count)) state.SkipWithError("parse failed");
    }
    // Makes the count observable, so the compiler cannot discard the counting as unused work.
    benchmark::DoNotOptimize(strings);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseJson1MB)->Unit(benchmark::kMillisecond);

// ---- URL-encoded form ----

// A long form: 300 fields of words with "+" for blanks and a few percent escapes.
std::string long_form() {
    return bench_corpus::generated_form(300);
}

void BM_EvaluateUrlencodedLongForm(benchmark::State& state) {
    const std::string form = long_form();
    std::size_t records = 0;
    for (auto _ : state) {
        uint64_t count = 0;
        CEvalResult* results = nullptr;
        if (evaluate_urlencoded(form.c_str(), kAllRules, false, &count, &results) != 0) {
            state.SkipWithError("evaluate_urlencoded failed");
            return;
        }
        free_eval_result(results);
        records += count;
    }
    // There is one form per iteration, so the byte total is a plain product, unlike the running
    // sum kept for JSON bodies.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * form.size()));
    state.counters["records_per_form"] =
        static_cast<double>(records) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EvaluateUrlencodedLongForm);

// ---- headers ----

struct Header {
    std::string name;
    std::string value;
};

std::vector<Header> ordinary_headers() {
    std::vector<Header> headers;
    for (const auto& line : bench_corpus::own("headers.txt")) {
        const auto colon = line.find(": ");
        if (colon != std::string::npos) {
            headers.push_back({line.substr(0, colon), line.substr(colon + 2)});
        }
    }
    return headers;
}

void BM_EvaluateHeaderOrdinaryRequests(benchmark::State& state) {
    const auto headers = ordinary_headers();
    if (headers.empty()) {
        state.SkipWithError("corpus not found: bench/corpora/headers.txt");
        return;
    }
    // Counted before timing, only to report what share of the headers passes the safe test; the
    // timed calls do not use it.
    std::size_t safe = 0;
    for (const auto& h : headers) {
        safe += vorelin::is_safe_checkers::safe_headers::is_safe(h.name, h.value);
    }
    // Called for its effect alone: whatever set-up the first call does is then not charged to the
    // first timed header.
    vorelin::agent_config::definitions::config();
    std::size_t records = 0;
    for (auto _ : state) {
        for (const auto& h : headers) {
            uint64_t count = 0;
            CEvalResult* results = nullptr;
            evaluate_header_input(h.name.c_str(), h.value.c_str(), kAllRules, false, &count,
                                  &results);
            free_eval_result(results);
            records += count;
        }
    }
    // The inverted rate is in seconds: 1000 iterations over 50 headers in 0.01 s are 5,000,000 per
    // second, so 2e-7, or 200 ns per header.
    state.counters["ns_per_header"] =
        benchmark::Counter(static_cast<double>(state.iterations() * headers.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // With 30 of 40 headers safe this is 0.75; the early return on an empty list keeps the divisor
    // above zero.
    state.counters["safe_share"] = static_cast<double>(safe) / static_cast<double>(headers.size());
    state.counters["records_per_pass"] =
        static_cast<double>(records) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EvaluateHeaderOrdinaryRequests);

// The safe test alone on the same headers.
void BM_SafeHeaderTest(benchmark::State& state) {
    const auto headers = ordinary_headers();
    if (headers.empty()) {
        state.SkipWithError("corpus not found: bench/corpora/headers.txt");
        return;
    }
    for (auto _ : state) {
        for (const auto& h : headers) {
            // The result is not used otherwise, so without this the compiler could drop the test
            // being timed.
            benchmark::DoNotOptimize(
                vorelin::is_safe_checkers::safe_headers::is_safe(h.name, h.value));
        }
    }
    state.counters["ns_per_header"] =
        benchmark::Counter(static_cast<double>(state.iterations() * headers.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SafeHeaderTest);

}  // namespace
