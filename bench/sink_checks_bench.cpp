// The sink and semantic checks as the host calls them: check_sql_injection_query,
// check_cmd_injection_query and get_index_of_chained_command on texts of 50, 100 and 10,000
// characters (an untrusted value that stays in its token, so the whole text is read), and both
// sink checks over the project's corpora of queries and command lines with a value placed in them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "tessaryn_c.h"

namespace {

// A text and where the untrusted value sits in it (characters; the texts are ASCII).
struct Placed {
    std::string text;
    uint32_t index = 0;
    uint32_t length = 0;
    uint32_t db = 0;
};

// A query of exactly `chars` characters: the value as a string literal (halfway in the longer
// ones, after a list of numbers), then another list of numbers (ordinary token lengths).
Placed query_of(std::size_t chars) {
    Placed q{"SELECT * FROM t WHERE ", 0, 0, 2};
    if (chars >= 100) {
        q.text += "a IN (1";
        while (q.text.size() < chars / 2) q.text += ", 1234";
        q.text += ") AND ";
    }
    q.text += "b = '";
    q.index = static_cast<uint32_t>(q.text.size());
    q.text += "bob";
    q.length = 3;
    q.text += "' AND c IN (3";
    while (q.text.size() + 7 <= chars) q.text += ", 5678";
    while (q.text.size() + 1 < chars) q.text += ' ';
    q.text += ")";
    return q;
}

// A command line of exactly `chars` characters: a program and file arguments, the value one of
// them, halfway.
Placed command_of(std::size_t chars) {
    Placed c{"tar -czf /tmp/a.tgz", 0, 0, 0};
    std::size_t n = 0;
    while (c.text.size() < chars / 2) c.text += " docs/f" + std::to_string(n++) + ".txt";
    c.text += ' ';
    c.index = static_cast<uint32_t>(c.text.size());
    c.text += "report.pdf";
    c.length = 10;
    while (c.text.size() < chars) c.text += " img/p" + std::to_string(n++) + ".jpg";
    c.text.resize(chars);
    if (c.text.back() == ' ') c.text.back() = 'x';
    return c;
}

void bytes_counters(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["chars"] = static_cast<double>(text.size());
}

void BM_SqlSinkCheck(benchmark::State& state) {
    const Placed q = query_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        SqliSinkResult* result = nullptr;
        check_sql_injection_query(q.index, q.length, q.db, q.text.c_str(), &result);
        benchmark::DoNotOptimize(result);
        free_check_query_sink_result(result);
    }
    bytes_counters(state, q.text);
}
BENCHMARK(BM_SqlSinkCheck)->Arg(50)->Arg(100)->Arg(10000);

void BM_CmdSinkCheck(benchmark::State& state) {
    const Placed c = command_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        CmdiSinkResult* result = nullptr;
        check_cmd_injection_query(c.index, c.length, c.text.c_str(), &result);
        benchmark::DoNotOptimize(result);
        free_check_query_sink_result(result);
    }
    bytes_counters(state, c.text);
}
BENCHMARK(BM_CmdSinkCheck)->Arg(50)->Arg(100)->Arg(10000);

void BM_ChainedCommand(benchmark::State& state) {
    const Placed c = command_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(get_index_of_chained_command(c.text.c_str()));
    bytes_counters(state, c.text);
}
BENCHMARK(BM_ChainedCommand)->Arg(50)->Arg(100)->Arg(10000);

// Rows "index<TAB>length<TAB>db<TAB>text" of a corpus file.
std::vector<Placed> placed_rows(const char* file) {
    std::vector<Placed> rows;
    for (const std::string& line : bench_corpus::own(file)) {
        std::istringstream in(line);
        Placed p;
        std::string index, length, db;
        if (!std::getline(in, index, '\t') || !std::getline(in, length, '\t') ||
            !std::getline(in, db, '\t') || !std::getline(in, p.text)) {
            continue;
        }
        p.index = static_cast<uint32_t>(std::stoul(index));
        p.length = static_cast<uint32_t>(std::stoul(length));
        p.db = static_cast<uint32_t>(std::stoul(db));
        rows.push_back(std::move(p));
    }
    return rows;
}

void rows_counters(benchmark::State& state, const std::vector<Placed>& rows, std::size_t found) {
    std::size_t bytes = 0;
    for (const auto& r : rows) bytes += r.text.size();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
    state.counters["ns_per_text"] =
        benchmark::Counter(static_cast<double>(state.iterations() * rows.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["breakouts"] =
        static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_SqlSinkCheckCorpus(benchmark::State& state) {
    const auto rows = placed_rows("sql_queries.tsv");
    if (rows.empty()) {
        state.SkipWithError("corpus not found: bench/corpora/sql_queries.tsv");
        return;
    }
    std::size_t found = 0;
    for (auto _ : state) {
        for (const Placed& q : rows) {
            SqliSinkResult* result = nullptr;
            check_sql_injection_query(q.index, q.length, q.db, q.text.c_str(), &result);
            found += result != nullptr;
            free_check_query_sink_result(result);
        }
    }
    rows_counters(state, rows, found);
}
BENCHMARK(BM_SqlSinkCheckCorpus);

void BM_CmdSinkCheckCorpus(benchmark::State& state) {
    const auto rows = placed_rows("command_lines.tsv");
    if (rows.empty()) {
        state.SkipWithError("corpus not found: bench/corpora/command_lines.tsv");
        return;
    }
    std::size_t found = 0;
    for (auto _ : state) {
        for (const Placed& c : rows) {
            CmdiSinkResult* result = nullptr;
            check_cmd_injection_query(c.index, c.length, c.text.c_str(), &result);
            found += result != nullptr;
            free_check_query_sink_result(result);
        }
    }
    rows_counters(state, rows, found);
}
BENCHMARK(BM_CmdSinkCheckCorpus);

}  // namespace
