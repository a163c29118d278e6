// Requests shaped by an attacker to make the library work or hold memory out of proportion to
// their size, against ordinary requests of the same size:
//
// - JSON bodies of short strings that all land in one run of the per-body table of repeated clean
//   texts under a fixed hash (64-bit FNV-1a folded as h ^ (h >> 29), the table's hash before it was
//   keyed), against the same number of random strings;
// - batches whose string vectors point every element at one string, against one reference;
// - flat batches whose strings overlap in one region: copies of one text, or suffixes of one;
// - grouped batches with timings whose response is hundreds of megabytes, or bound to pass the
//   2 GiB limit of a FlatBuffers message: CPU time, peak resident memory during the call, and
//   what stays resident after the response is freed.
#include <benchmark/benchmark.h>
#include <flatbuffers/flatbuffers.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "batch_generated.h"
#include "core/agent_config/configuration.hpp"
#include "core/agent_config/definitions.hpp"
#include "tessaryn_c.h"

namespace {

namespace fbs = vorelin_flatbuffers_batch;
using Strings = std::vector<flatbuffers::Offset<flatbuffers::String>>;

// ---- JSON bodies ----

std::uint64_t fnv1a_folded(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
    return h ^ (h >> 29);
}

constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// `count` distinct 8-letter texts whose fixed hash falls in slots 0..15 of a table of 32,768
// slots (and so of every smaller power of two): under linear probing they form one run.
std::vector<std::string> colliding_texts(std::size_t count) {
    std::vector<std::string> out;
    std::string text(8, 'a');
    for (std::uint64_t n = 0; out.size() < count; ++n) {
        std::uint64_t v = n;
        for (char& c : text) {
            c = kAlphabet[v % 36];
            v /= 36;
        }
        if ((fnv1a_folded(text) & 32767) < 16) out.push_back(text);
    }
    return out;
}

std::vector<std::string> random_texts(std::size_t count) {
    std::mt19937_64 rng(19);
    std::vector<std::string> out(count, std::string(8, 'a'));
    for (auto& text : out) {
        for (char& c : text) c = kAlphabet[rng() % 36];
    }
    return out;
}

std::string json_array(const std::vector<std::string>& texts) {
    std::string body = "[";
    for (const auto& t : texts) {
        if (body.size() > 1) body += ',';
        body += '"' + t + '"';
    }
    return body + "]";
}

void run_json(benchmark::State& state, const std::string& body) {
    vorelin::agent_config::definitions::config();
    for (auto _ : state) {
        uint64_t count = 0;
        CEvalResult* results = nullptr;
        if (evaluate_json(body.c_str(), 1023, false, &count, &results) != 0) std::abort();
        free_eval_result(results);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    state.counters["ns_per_byte"] =
        benchmark::Counter(static_cast<double>(state.iterations() * body.size()) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 16,300 strings of 8 letters (a 180 KB body), as in the report that found the flooding.
constexpr std::size_t kJsonTexts = 16'300;

void BM_JsonCollidingTexts(benchmark::State& state) {
    run_json(state, json_array(colliding_texts(kJsonTexts)));
}
BENCHMARK(BM_JsonCollidingTexts)->Unit(benchmark::kMillisecond);

void BM_JsonRandomTexts(benchmark::State& state) {
    run_json(state, json_array(random_texts(kJsonTexts)));
}
BENCHMARK(BM_JsonRandomTexts)->Unit(benchmark::kMillisecond);

// ---- batches of aliased strings ----

using Message = std::vector<std::uint8_t>;

Message finished(flatbuffers::FlatBufferBuilder& b) {
    return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

// A 4,000-byte text that every rule reads to its end and several flag.
std::string aliased_text() {
    std::string text;
    while (text.size() < 4000) {
        text += "name=1' OR '1'='1' -- <script>alert(1)</script> ../../etc/passwd; cat x | id ";
    }
    text.resize(4000);
    return text;
}

Message flat_aliased(const std::string& text, std::size_t refs, bool distinct) {
    flatbuffers::FlatBufferBuilder b;
    Strings values;
    const auto shared = b.CreateString(text);
    for (std::size_t i = 0; i < refs; ++i)
        values.push_back(distinct ? b.CreateString(text) : shared);
    const auto v = b.CreateVector(values);
    const auto t = b.CreateVector(std::vector<std::uint64_t>(refs, 9));
    b.Finish(fbs::CreateInputBatch(b, v, 0, t, 1023, 0));
    return finished(b);
}

Message grouped_aliased(const std::string& text, std::size_t refs, bool timing) {
    flatbuffers::FlatBufferBuilder b;
    const auto shared = b.CreateString(text);
    const auto inputs = b.CreateVector(Strings(refs, shared));
    const std::vector<flatbuffers::Offset<fbs::InputGroup>> groups = {
        fbs::CreateInputGroup(b, 9, inputs)};
    b.Finish(fbs::CreateGroupedInputBatch(b, 1023, 0, b.CreateVector(groups), timing));
    return finished(b);
}

template <class Export>
void run_batch(benchmark::State& state, const Message& request, std::size_t refs, Export fn) {
    vorelin::agent_config::definitions::config();
    for (auto _ : state) {
        std::int32_t size = 0;
        std::uint8_t* out = nullptr;
        if (fn(request.data(), static_cast<std::uint32_t>(request.size()), &size, &out) != 0) {
            std::abort();
        }
        free_batch_result(out);
    }
    state.counters["request_bytes"] = static_cast<double>(request.size());
    state.counters["per_reference"] =
        benchmark::Counter(static_cast<double>(state.iterations() * refs),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Argument: references to the one 4,000-byte text.
void BM_FlatAliased(benchmark::State& state) {
    const auto refs = static_cast<std::size_t>(state.range(0));
    run_batch(state, flat_aliased(aliased_text(), refs, false), refs, evaluate_input_batch);
}
BENCHMARK(BM_FlatAliased)->Arg(1)->Arg(4000)->Unit(benchmark::kMillisecond);

// The same number of distinct copies of the text: the work a request of that size may ask for.
void BM_FlatDistinctCopies(benchmark::State& state) {
    const auto refs = static_cast<std::size_t>(state.range(0));
    run_batch(state, flat_aliased(aliased_text(), refs, true), refs, evaluate_input_batch);
}
BENCHMARK(BM_FlatDistinctCopies)->Arg(1)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_GroupedAliased(benchmark::State& state) {
    const auto refs = static_cast<std::size_t>(state.range(0));
    run_batch(state, grouped_aliased(aliased_text(), refs, false), refs, evaluate_grouped_batch);
}
BENCHMARK(BM_GroupedAliased)->Arg(1)->Arg(4000)->Unit(benchmark::kMillisecond);

// ---- strings laid over one region of the buffer ----

// A region of 64-byte units (a length field or four blanks, 59 bytes of an attack text, a 0
// byte) holding `strings` strings, one per unit from the first: either copies of one text of
// 256 units (the region repeats with the period of a unit), or suffixes of the region, each
// ending at its last unit (only units whose length's bytes are below 128 start one).
Message flat_overlapping(std::size_t strings, bool copies) {
    std::string text =
        "name=1' OR '1'='1' -- <script>alert(1)</script> ../../etc/passwd; cat x | id ";
    text.resize(59);
    const auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    };
    std::vector<std::uint32_t> at;
    std::string region;
    if (copies) {
        const std::size_t units = strings + 257;
        for (std::size_t u = 0; u < units; ++u) region += le32(64 * 256 + 59) + text + '\0';
        for (std::size_t u = 0; u < strings; ++u) at.push_back(static_cast<std::uint32_t>(64 * u));
    } else {
        const std::size_t units = 2 * strings;
        for (std::size_t u = 0; u < units; ++u) {
            const std::size_t after = units - 1 - u;  // units after this one
            const bool starts = after % 4 < 2;
            region +=
                (starts ? le32(static_cast<std::uint32_t>(64 * after + 59)) : "    ") + text + '\0';
            if (starts) at.push_back(static_cast<std::uint32_t>(64 * u));
        }
    }
    flatbuffers::FlatBufferBuilder b;
    const auto whole = b.CreateString(region);
    Strings values;
    // The string whose length lies at byte `a` of the region: that many bytes (and the region's
    // own length field) nearer the end of the buffer than the region's string.
    for (const std::uint32_t a : at) values.emplace_back(whole.o - 4 - a);
    const auto v = b.CreateVector(values);
    const auto t = b.CreateVector(std::vector<std::uint64_t>(values.size(), 9));
    b.Finish(fbs::CreateInputBatch(b, v, 0, t, 1023, 0));
    return finished(b);
}

// Argument: strings, each a copy of one 16 KB text, one every 64 bytes.
void BM_FlatOverlappingCopies(benchmark::State& state) {
    const auto strings = static_cast<std::size_t>(state.range(0));
    run_batch(state, flat_overlapping(strings, true), strings, evaluate_input_batch);
}
BENCHMARK(BM_FlatOverlappingCopies)->Arg(750)->Arg(3000)->Unit(benchmark::kMillisecond);

// Argument: strings, suffixes of one text (up to 64 bytes x the argument x 2 long), each a text
// of its own.
void BM_FlatOverlappingSuffixes(benchmark::State& state) {
    const auto strings = static_cast<std::size_t>(state.range(0));
    run_batch(state, flat_overlapping(strings, false), strings, evaluate_input_batch);
}
BENCHMARK(BM_FlatOverlappingSuffixes)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

// ---- runaway grouped responses (one call per run; memory from /proc) ----

std::int64_t status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::string(field).size());
    }
    return -1;
}

void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One grouped call with timings, then three small calls on the same thread; reports the CPU time
// of the big call, the response size, and resident memory before, at the peak and after.
void one_runaway_call(benchmark::State& state, const Message& request) {
    const Message small = grouped_aliased("x", 1, true);
    auto call = [](const Message& m, std::int32_t& size) {
        std::uint8_t* out = nullptr;
        const std::int32_t rc =
            evaluate_grouped_batch(m.data(), static_cast<std::uint32_t>(m.size()), &size, &out);
        free_batch_result(out);
        return rc;
    };
    std::int32_t size = 0;
    call(small, size);
    for (auto _ : state) {
        const double rss_before = static_cast<double>(status_kb("VmRSS:")) / 1024;
        reset_peak_rss();
        const double cpu = thread_cpu_seconds();
        const std::int32_t rc = call(request, size);
        state.counters["cpu_s"] = thread_cpu_seconds() - cpu;
        state.counters["response_mb"] = rc == 0 ? static_cast<double>(size) / 1e6 : 0;
        state.counters["peak_rss_mb"] = static_cast<double>(status_kb("VmHWM:")) / 1024;
        for (int i = 0; i < 3; ++i) call(small, size);
        state.counters["rss_before_mb"] = rss_before;
        state.counters["rss_after_mb"] = static_cast<double>(status_kb("VmRSS:")) / 1024;
        state.counters["failed"] = rc != 0 ? 1 : 0;
    }
    state.counters["request_mb"] = static_cast<double>(request.size()) / 1e6;
}

// About 1,000,000 distinct 8-letter parameter values (a 20 MB request), all rules, timings: a
// response of several hundred megabytes.
void BM_GroupedTimingLargeResponse(benchmark::State& state) {
    flatbuffers::FlatBufferBuilder b;
    std::vector<std::string> texts = random_texts(1'000'000);
    const auto inputs = b.CreateVectorOfStrings(texts);
    const std::vector<flatbuffers::Offset<fbs::InputGroup>> groups = {
        fbs::CreateInputGroup(b, 9, inputs)};
    b.Finish(fbs::CreateGroupedInputBatch(b, 1023, 0, b.CreateVector(groups), true));
    one_runaway_call(state, finished(b));
}
BENCHMARK(BM_GroupedTimingLargeResponse)->Iterations(1)->Unit(benchmark::kSecond);

// Argument: millions of references to one 1-byte string, all rules, timings.
void BM_GroupedTimingAliasedByte(benchmark::State& state) {
    one_runaway_call(
        state, grouped_aliased("a", static_cast<std::size_t>(state.range(0)) * 1'000'000, true));
}
BENCHMARK(BM_GroupedTimingAliasedByte)->Arg(8)->Arg(12)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
