// Throughput of the multi-string search over request values: leftmost-first with ASCII case
// folding over a markup-attack keyword list (the shape of the reflected-XSS keyword search),
// standard case-sensitive over the same list, and the yes/no search.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "corpus.hpp"
#include "platform/aho_corasick.hpp"

namespace {

using vorelin::platform::aho_corasick::AhoCorasick;
using vorelin::platform::aho_corasick::MatchKind;

// Event handlers, script objects, tags and functions: about a hundred keywords, many sharing
// the "on" prefix, some prefixes of others listed after them; separated by blanks.
constexpr std::string_view kKeywords =
    "onabort onafterprint onanimationend onanimationiteration onanimationstart onbeforeprint "
    "onbeforeunload onblur oncanplaythrough oncanplay onchange onclick oncontextmenu oncopy "
    "oncut ondblclick ondragend ondragenter ondragleave ondragover ondragstart ondrag ondrop "
    "ondurationchange onended onerror onfocusin onfocusout onfocus onhashchange oninput "
    "oninvalid onkeydown onkeypress onkeyup onloadeddata onloadedmetadata onloadstart onload "
    "onmessage onmousedown onmouseenter onmouseleave onmousemove onmouseout onmouseover "
    "onmouseup onoffline ononline onpagehide onpageshow onpaste onpause onplaying onplay "
    "onpopstate onprogress onratechange onreset onresize onscroll onsearch onseeked "
    "onseeking onselect onstalled onstorage onsubmit onsuspend ontimeupdate ontoggle "
    "ontouchstart ontransitionend onunload onvolumechange onwaiting onwheel document.cookie "
    "document.body document window location parent frames self top <script <iframe <img <svg "
    "<object <embed alert eval prompt confirm settimeout setinterval function fromcharcode "
    "atob javascript: expression( @import url(";

// The list is split once, on the first call, and the views point into the static literal, so they
// stay valid for the whole run. Order is kept because leftmost-first search prefers the earlier
// keyword when two start at the same place: "oncanplaythrough" must stay ahead of "oncanplay" to
// be reported.
const std::vector<std::string_view>& keywords() {
    static const std::vector<std::string_view> list = [] {
        std::vector<std::string_view> out;
        for (std::size_t at = 0; at < kKeywords.size();) {
            // No blank follows the last keyword, so find returns npos and min turns it into the
            // list's length; the next start then lies past the end and the loop stops. The first
            // round finds the blank at 7, takes "onabort" and goes on at 8. Two blanks in a row
            // would add an empty keyword.
            const std::size_t end = std::min(kKeywords.find(' ', at), kKeywords.size());
            out.push_back(kKeywords.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }();
    return list;
}

// "http-params/<file>" from the shared corpora, anything else from bench/corpora/.
const std::vector<std::string>& corpus(const std::string& name) {
    // Each file is read at most once and then shared by the benchmarks that name it. Map nodes do
    // not move on later insertions, so references handed out earlier stay valid. An empty result
    // is kept too, so a missing file is not tried again.
    static std::map<std::string, std::vector<std::string>> loaded;
    auto it = loaded.find(name);
    if (it == loaded.end()) {
        const std::string shared = "http-params/";
        auto values = name.starts_with(shared)
                          ? bench_corpus::http_params(name.substr(shared.size()))
                          : bench_corpus::own(name);
        it = loaded.emplace(name, std::move(values)).first;
    }
    return it->second;
}

enum class Search { FindAll, IsMatch };

// The file is loaded and the automaton built before the timed loop, so the figures cover searching
// alone; BM_Build measures construction.
void run(benchmark::State& state, const std::string& file, MatchKind kind, bool case_insensitive,
         Search search) {
    const auto& values = corpus(file);
    // Leaving here on an empty corpus also keeps the hits/value division below from dividing by
    // zero.
    if (!bench_corpus::require(state, values, file)) return;
    const AhoCorasick ac(keywords(), kind, case_insensitive);
    // Bytes of one pass over the file, multiplied by the iteration count at the end.
    std::size_t bytes = 0;
    for (const auto& v : values) bytes += v.size();
    std::size_t found = 0;
    for (auto _ : state) {
        for (const auto& v : values) {
            // The yes/no search adds at most one per value, so hits/value is then the share of
            // values that match. The other branch adds one per reported match, so there the figure
            // can exceed 1.
            if (search == Search::IsMatch) {
                found += ac.is_match(v);
            } else {
                ac.for_each_match(v, [&found](const auto&) { ++found; });
            }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
    // The hit count runs on across iterations, hence the division by iterations times values: 30
    // hits over 3 passes of 20 values give 0.5.
    state.counters["hits/value"] =
        static_cast<double>(found) / static_cast<double>(state.iterations() * values.size());
}

void BM_LeftmostFirstFolded(benchmark::State& state, const char* file) {
    run(state, file, MatchKind::LeftmostFirst, true, Search::FindAll);
}
void BM_StandardExact(benchmark::State& state, const char* file) {
    run(state, file, MatchKind::Standard, false, Search::FindAll);
}
void BM_IsMatchFolded(benchmark::State& state, const char* file) {
    run(state, file, MatchKind::Standard, true, Search::IsMatch);
}

// Construction and destruction of the automaton are both inside the timed loop; splitting the
// keyword list is not repeated, since keywords() keeps its result.
void BM_Build(benchmark::State& state) {
    for (auto _ : state) {
        AhoCorasick ac(keywords(), MatchKind::LeftmostFirst, true);
        benchmark::DoNotOptimize(ac);
    }
}

BENCHMARK_CAPTURE(BM_LeftmostFirstFolded, norm, "http-params/norm.txt");
BENCHMARK_CAPTURE(BM_LeftmostFirstFolded, sqli, "http-params/sqli.txt");
BENCHMARK_CAPTURE(BM_LeftmostFirstFolded, xss, "http-params/xss.txt");
BENCHMARK_CAPTURE(BM_StandardExact, norm, "http-params/norm.txt");
BENCHMARK_CAPTURE(BM_StandardExact, sqli, "http-params/sqli.txt");
BENCHMARK_CAPTURE(BM_StandardExact, xss, "http-params/xss.txt");
// Without the "http-params/" prefix, corpus() reads this one from the project's own corpora.
BENCHMARK_CAPTURE(BM_StandardExact, user_agents, "user_agents.txt");
BENCHMARK_CAPTURE(BM_IsMatchFolded, norm, "http-params/norm.txt");
BENCHMARK_CAPTURE(BM_IsMatchFolded, xss, "http-params/xss.txt");
BENCHMARK(BM_Build);

}  // namespace
