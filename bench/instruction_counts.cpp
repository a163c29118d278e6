// Instruction counts of the hot paths, for a machine whose timings are too noisy to compare two
// builds: run one workload under callgrind and divide by the items it reports.
//
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*counted_workload*'
//       build/release/bench/instruction_counts benign      (one command line)
//
// Workloads: benign, attacks (every value of the shared corpora through evaluate_input with all
// rules), init (the first init of the process), sql-sink-N and cmd-sink-N (a text of N
// characters), json-N (a JSON body of about N bytes through evaluate_json), urlencoded-N (a form
// of N fields through evaluate_urlencoded), grouped and flat (the 20 recorded requests as grouped
// batches without timings, or as flat batches), first-benign and first-attack (one value through
// evaluate_input in a process that never called init: the configuration is built by that call),
// request-get and request-post (bench/python's minimal GET and 2 KB JSON POST through
// evaluate_request) beside grouped-get and grouped-post (the grouped batch of the same values),
// request-sql (a 563-character statement against a request of 100,000 short values, its value
// index built outside the count), request-html-N (a search page of N bytes reflecting ten of the
// request's values, none breaking out, the index built outside the count).
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "grouped_requests.hpp"
#include "http_requests.hpp"
#include "tessaryn_c.h"

namespace {

std::vector<std::string> corpus(bool attacks) {
    return attacks ? bench_corpus::all_attacks() : bench_corpus::http_params("norm.txt");
}

std::string sql_query(std::size_t chars, uint32_t& index) {
    std::string q = "SELECT * FROM t WHERE b = '";
    index = static_cast<uint32_t>(q.size());
    q += "bob' AND c IN (3";
    while (q.size() + 7 <= chars) q += ", 5678";
    while (q.size() + 1 < chars) q += ' ';
    q += ")";
    return q;
}

std::string command_line(std::size_t chars, uint32_t& index) {
    std::string c = "tar -czf /tmp/a.tgz ";
    index = static_cast<uint32_t>(c.size());
    c += "report.pdf";
    for (int n = 0; c.size() < chars; ++n) c += " img/p" + std::to_string(n) + ".jpg";
    c.resize(chars);
    return c;
}

// The batch workloads' requests, built before counting.
std::vector<bench_requests::Message>& batch_messages() {
    static std::vector<bench_requests::Message> messages;
    return messages;
}

// The request of 100,000 values, evaluated once.
const bench_http::Evaluated* many_values_request() {
    static const auto* evaluated = new bench_http::Evaluated(bench_http::many_values());
    return evaluated;
}

// One pass of a workload; returns the number of items.
std::size_t run_workload(const std::string& name, const std::vector<std::string>& values,
                         const std::string& text, uint32_t index, uint32_t length) {
    if (name == "init") return init() == 0 ? 1 : 0;
    if (name.rfind("first-", 0) == 0) {
        uint64_t count = 0;
        CEvalResult* results = nullptr;
        if (evaluate_input(text.c_str(), 9, 1023, false, &count, &results) == 0) {
            free_eval_result(results);
        }
        return 1;
    }
    if (name.rfind("urlencoded", 0) == 0) {
        // Many rounds for a small form, so that the per-call work shows.
        const int rounds = text.size() < 100000 ? 100 : 1;
        for (int i = 0; i < rounds; ++i) {
            uint64_t count = 0;
            CEvalResult* results = nullptr;
            if (evaluate_urlencoded(text.c_str(), 1023, false, &count, &results) == 0) {
                free_eval_result(results);
            }
        }
        return static_cast<std::size_t>(rounds);
    }
    if (name == "benign" || name == "attacks") {
        for (const auto& v : values) {
            uint64_t count = 0;
            CEvalResult* results = nullptr;
            if (evaluate_input(v.c_str(), 9, 1023, false, &count, &results) == 0) {
                free_eval_result(results);
            }
        }
        return values.size();
    }
    if (name == "grouped" || name == "flat") {
        auto* fn = name == "grouped" ? evaluate_grouped_batch : evaluate_input_batch;
        for (const auto& m : batch_messages()) {
            int32_t size = 0;
            uint8_t* out = nullptr;
            if (fn(m.data(), static_cast<uint32_t>(m.size()), &size, &out) == 0) {
                free_batch_result(out);
            }
        }
        return batch_messages().size();
    }
    if (name == "request-get" || name == "request-post") {
        const bench_http::Request r =
            name == "request-get" ? bench_http::minimal() : bench_http::post();
        for (int i = 0; i < 100; ++i) bench_http::Evaluated e(r);
        return 100;
    }
    if (name == "grouped-get" || name == "grouped-post") {
        for (int i = 0; i < 100; ++i) {
            int32_t size = 0;
            uint8_t* out = nullptr;
            const auto& m = batch_messages().front();
            if (evaluate_grouped_batch(m.data(), static_cast<uint32_t>(m.size()), &size, &out) ==
                0) {
                free_batch_result(out);
            }
        }
        return 100;
    }
    if (name == "request-sql") {
        for (int i = 0; i < 100; ++i) {
            TessarynRequestSinkResult* hit = nullptr;
            check_request_sql_query(many_values_request()->handle, 0, text.c_str(), &hit);
            free_check_query_sink_result(hit);
        }
        return 100;
    }
    if (name.rfind("request-html-", 0) == 0) {
        static const auto* evaluated = new bench_http::Evaluated(bench_http::reflected());
        for (int i = 0; i < 100; ++i) {
            TessarynRequestSinkResult* hit = nullptr;
            check_request_html_query(evaluated->handle, text.c_str(), &hit);
            free_check_query_sink_result(hit);
        }
        return 100;
    }
    if (name.rfind("json", 0) == 0) {
        // Small bodies many times over, so that the per-call work shows.
        const int rounds = text.size() < 100000 ? 100 : 1;
        for (int i = 0; i < rounds; ++i) {
            uint64_t count = 0;
            CEvalResult* results = nullptr;
            if (evaluate_json(text.c_str(), 1023, false, &count, &results) == 0) {
                free_eval_result(results);
            }
        }
        return static_cast<std::size_t>(rounds);
    }
    constexpr int kRounds = 100;
    for (int i = 0; i < kRounds; ++i) {
        if (name.rfind("sql", 0) == 0) {
            SqliSinkResult* r = nullptr;
            check_sql_injection_query(index, length, 2, text.c_str(), &r);
            free_check_query_sink_result(r);
        } else {
            CmdiSinkResult* r = nullptr;
            check_cmd_injection_query(index, length, text.c_str(), &r);
            free_check_query_sink_result(r);
        }
    }
    return kRounds;
}

// The one function callgrind counts.
__attribute__((noinline)) std::size_t counted_workload(const std::string& name,
                                                       const std::vector<std::string>& values,
                                                       const std::string& text, uint32_t index,
                                                       uint32_t length) {
    return run_workload(name, values, text, index, length);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string name = argc > 1 ? argv[1] : "benign";
    std::vector<std::string> values;
    std::string text;
    uint32_t index = 0;
    uint32_t length = 0;
    if (name == "benign" || name == "attacks") {
        values = corpus(name == "attacks");
        if (values.empty()) {
            std::printf("corpus not found\n");
            return 0;
        }
    } else if (name.rfind("sql-sink-", 0) == 0) {
        text = sql_query(std::stoul(name.substr(9)), index);
        length = 3;
    } else if (name.rfind("cmd-sink-", 0) == 0) {
        text = command_line(std::stoul(name.substr(9)), index);
        length = 10;
    } else if (name.rfind("json-", 0) == 0) {
        text = bench_corpus::generated_json(std::stoul(name.substr(5)));
    } else if (name.rfind("urlencoded-", 0) == 0) {
        text = bench_corpus::generated_form(std::stoi(name.substr(11)));
    } else if (name == "first-benign") {
        text = "garden chairs";
    } else if (name == "first-attack") {
        text = "1' OR '1'='1' --";
    } else if (name == "grouped" || name == "flat") {
        for (const auto& groups : bench_requests::load_requests()) {
            batch_messages().push_back(name == "grouped"
                                           ? bench_requests::grouped_message(groups, 1023, false)
                                           : bench_requests::flat_message(groups, 1023));
        }
    } else if (name == "grouped-get" || name == "grouped-post") {
        batch_messages().push_back(bench_http::grouped_of(
            name == "grouped-get" ? bench_http::minimal() : bench_http::post()));
    } else if (name == "request-sql") {
        text = bench_http::statement();
    } else if (name.rfind("request-html-", 0) == 0) {
        text = bench_http::html_page(std::stoul(name.substr(13)));
    } else if (name != "init" && name != "request-get" && name != "request-post") {
        std::printf("unknown workload %s\n", name.c_str());
        return 1;
    }
    const bool first = name == "init" || name.rfind("first-", 0) == 0;
    if (!first) init();
    // One pass outside the count builds the tables that are built on first use.
    if (!first) run_workload(name, values, text, index, length);
    const std::size_t items = counted_workload(name, values, text, index, length);
    std::printf("%s: %zu items\n", name.c_str(), items);
    return 0;
}
