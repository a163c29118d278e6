// Whole requests through evaluate_request beside the grouped batch of the same values (what a
// host built before the library read requests): the minimal GET and the 2 KB JSON POST of
// bench/python; the request-scoped SQL sink check of a 563-character statement against a
// request of 100,000 short values; and the request-scoped HTML check of a 50 KB (and a 200 KB) page
// reflecting ten of a search's values.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http_requests.hpp"
#include "tessaryn_c.h"

namespace {

using namespace bench_http;

void request_call(benchmark::State& state, const Request& r) {
    init();
    uint64_t values = 0;
    for (auto _ : state) {
        Evaluated e(r);
        values = e.result->value_count;
        benchmark::DoNotOptimize(e.result->finding_count);
    }
    state.counters["values"] = static_cast<double>(values);
}

void grouped_call(benchmark::State& state, const Request& r) {
    init();
    const std::vector<std::uint8_t> message = grouped_of(r);
    for (auto _ : state) {
        int32_t size = 0;
        uint8_t* out = nullptr;
        if (evaluate_grouped_batch(message.data(), static_cast<uint32_t>(message.size()), &size,
                                   &out) != 0) {
            std::abort();
        }
        free_batch_result(out);
    }
}

void BM_Request_MinimalGet(benchmark::State& state) {
    request_call(state, minimal());
}
void BM_GroupedBatch_MinimalGet(benchmark::State& state) {
    grouped_call(state, minimal());
}
void BM_Request_JsonPost2KB(benchmark::State& state) {
    request_call(state, post());
}
void BM_GroupedBatch_JsonPost2KB(benchmark::State& state) {
    grouped_call(state, post());
}

void BM_RequestSqlCheck_100000Values(benchmark::State& state) {
    init();
    const Request r = many_values();
    Evaluated e(r);
    const std::string q = statement();
    TessarynRequestSinkResult* first = nullptr;
    check_request_sql_query(e.handle, 0, q.c_str(), &first);  // builds the index
    free_check_query_sink_result(first);
    for (auto _ : state) {
        TessarynRequestSinkResult* hit = nullptr;
        check_request_sql_query(e.handle, 0, q.c_str(), &hit);
        benchmark::DoNotOptimize(hit);
        free_check_query_sink_result(hit);
    }
    state.counters["chars"] = static_cast<double>(q.size());
}

void BM_RequestSqlCheck_100000Values_FirstCheck(benchmark::State& state) {
    init();
    const Request r = many_values();
    const std::string q = statement();
    for (auto _ : state) {
        state.PauseTiming();
        auto* e = new Evaluated(r);
        state.ResumeTiming();
        TessarynRequestSinkResult* hit = nullptr;
        check_request_sql_query(e->handle, 0, q.c_str(), &hit);
        free_check_query_sink_result(hit);
        state.PauseTiming();
        delete e;
        state.ResumeTiming();
    }
}

// The page of a search reflecting its ten values, none breaking out: the check a host runs before
// a text/html response leaves. The value index of markup values is built by the first check.
void BM_RequestHtmlCheck_ReflectedValues(benchmark::State& state) {
    init();
    const Request r = reflected();
    Evaluated e(r);
    const std::string page = html_page(static_cast<std::size_t>(state.range(0)));
    TessarynRequestSinkResult* first = nullptr;
    check_request_html_query(e.handle, page.c_str(), &first);
    if (first != nullptr) std::abort();  // nothing here breaks out
    for (auto _ : state) {
        TessarynRequestSinkResult* hit = nullptr;
        check_request_html_query(e.handle, page.c_str(), &hit);
        benchmark::DoNotOptimize(hit);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

}  // namespace

BENCHMARK(BM_Request_MinimalGet);
BENCHMARK(BM_GroupedBatch_MinimalGet);
BENCHMARK(BM_Request_JsonPost2KB);
BENCHMARK(BM_GroupedBatch_JsonPost2KB);
BENCHMARK(BM_RequestSqlCheck_100000Values)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestSqlCheck_100000Values_FirstCheck)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RequestHtmlCheck_ReflectedValues)
    ->Arg(50 * 1024)
    ->Arg(200 * 1024)
    ->Unit(benchmark::kMicrosecond);
