// The reflected-XSS rule on real request values, and its keyword search alone on a long text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/evaluation/rules/input_traits.hpp"
#include "core/evaluation/rules/reflected_xss/matcher.hpp"
#include "core/evaluation/rules/reflected_xss/reflected_xss.hpp"
#include "corpus.hpp"

namespace {

using namespace vorelin::agent_config::definitions;
using vorelin::evaluation::rules::get_input_traits;
using vorelin::evaluation::rules::InputTraits;
using vorelin::evaluation::rules::reflected_xss::ReflectedXss;
using vorelin::evaluation::rules::reflected_xss::XssMatcher;

const ReflectedXss& rule() {
    static const ReflectedXss r;
    return r;
}

const RuleConfig& slot() {
    static const RuleConfig config = rule().init();
    return config;
}

const XssMatcher& matcher() {
    return *expect_config<ReflectedXssConfig>(slot()).matcher;
}

// ns per value of the rule's get_matches (the traits are computed once, outside the loop, as the
// evaluation shares them between rules).
void rule_on_corpus(benchmark::State& state, const char* file) {
    const auto values = bench_corpus::http_params(file);
    if (!bench_corpus::require(state, values, file)) return;
    std::vector<InputTraits> traits;
    for (const auto& v : values) traits.push_back(get_input_traits(v, InputType::ParameterValue));
    std::size_t found = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            found += rule().get_matches(slot(), values[i], traits[i]).has_value();
        }
    }
    state.counters["ns_per_value"] =
        benchmark::Counter(static_cast<double>(state.iterations() * values.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["matched_per_pass"] =
        static_cast<double>(found) / static_cast<double>(state.iterations());
    state.counters["values"] = static_cast<double>(values.size());
}

void BM_XssRuleBenign(benchmark::State& state) {
    rule_on_corpus(state, "norm.txt");
}
void BM_XssRuleAttacks(benchmark::State& state) {
    rule_on_corpus(state, "xss.txt");
}
BENCHMARK(BM_XssRuleBenign);
BENCHMARK(BM_XssRuleAttacks);

// One long text: the benign values joined by blanks, repeated to about 4 MB.
const std::string& long_text() {
    static const std::string text = [] {
        const auto values = bench_corpus::http_params("norm.txt");
        std::string out;
        if (values.empty()) return out;
        while (out.size() < (4u << 20)) {
            for (const auto& v : values) {
                out += v;
                out += ' ';
            }
        }
        return out;
    }();
    return text;
}

// The keyword automaton alone (all 469 keywords, leftmost-first, case-insensitive).
void BM_XssKeywordSearch(benchmark::State& state) {
    const std::string& text = long_text();
    if (text.empty()) {
        state.SkipWithError("corpus not found: http-params/norm.txt");
        return;
    }
    std::size_t occurrences = 0;
    for (auto _ : state) {
        matcher().keyword_automaton().for_each_match(
            text, [&](const vorelin::platform::aho_corasick::Match&) { ++occurrences; });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["occurrences_per_pass"] =
        static_cast<double>(occurrences) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_XssKeywordSearch);

// The whole matcher on the same text with every character gate open: every occurrence is checked.
void BM_XssMatcherLongText(benchmark::State& state) {
    const std::string& text = long_text();
    if (text.empty()) {
        state.SkipWithError("corpus not found: http-params/norm.txt");
        return;
    }
    const auto present = get_input_traits(text, InputType::ParameterValue).present;
    for (auto _ : state) benchmark::DoNotOptimize(matcher().get_matches(text, present));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_XssMatcherLongText);

}  // namespace
