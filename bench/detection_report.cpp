// Detection report: for the benign file and each attack file of the shared request-value
// corpora, and the project's own non-English text, the share of values each rule flags when the
// value goes through evaluate_input as a ParameterValue with every rule requested. It informs users
// of the rules; it is not a target.
//
// Usage: detection_report [corpora-dir]   (default: the shared corpora beside the checkout)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/agent_config/definitions.hpp"
#include "core/evaluation/rules/rules.hpp"
#include "corpus.hpp"
#include "platform/utf8.hpp"
#include "tessaryn_c.h"

namespace {

using vorelin::agent_config::definitions::InputType;
using vorelin::agent_config::definitions::rule_id;
using vorelin::agent_config::definitions::RuleType;

constexpr int kRules = 10;

struct FileFigures {
    std::string file;
    std::size_t values = 0;
    std::size_t skipped = 0;  // lines evaluate_input refuses (not UTF-8, or holding a NUL)
    std::size_t failed = 0;   // evaluate_input returned -1 on a valid value (never expected)
    std::size_t any = 0;
    std::size_t flagged[kRules] = {};
    std::map<std::string, std::size_t> ids;  // matched pattern id -> values
};

int rule_index(int64_t rule_type) {
    for (int i = 0; i < kRules; ++i) {
        if (rule_type == (int64_t{1} << i)) return i;
    }
    return -1;
}

FileFigures evaluate_file(const std::string& path, const std::string& file) {
    FileFigures f;
    f.file = file;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!vorelin::platform::utf8::is_valid(line) || line.find('\0') != std::string::npos) {
            ++f.skipped;
            continue;
        }
        ++f.values;
        uint64_t count = 0;
        CEvalResult* results = nullptr;
        if (evaluate_input(line.c_str(), TESSARYN_INPUT_PARAMETER_VALUE, TESSARYN_ALL_RULES, false,
                           &count, &results) != 0) {
            ++f.failed;
            continue;
        }
        if (count > 0) ++f.any;
        for (uint64_t i = 0; i < count; ++i) {
            const int r = rule_index(results[i].rule_type);
            if (r >= 0) ++f.flagged[r];
            // The ids are NUL-terminated one after the other; an empty one ends the list.
            const auto* m = reinterpret_cast<const char*>(results[i].matches);
            const char* end = m + sizeof results[i].matches;
            while (m < end && *m != '\0') {
                const std::size_t len = strnlen(m, static_cast<std::size_t>(end - m));
                ++f.ids[std::string(m, len)];
                m += len + 1;
            }
        }
        free_eval_result(results);
    }
    return f;
}

std::string percent(std::size_t part, std::size_t whole) {
    char buf[32];
    std::snprintf(
        buf, sizeof buf, "%.2f %%",
        whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : bench_corpus::shared_dir();
    if (!std::ifstream(dir + "/http-params/norm.txt").good()) {
        std::printf("detection report skipped: no corpora at %s/http-params/\n", dir.c_str());
        return 0;
    }
    if (init() != 0) {
        std::printf("init failed\n");
        return 1;
    }

    // Rules that look at parameter values at all; the others cannot flag any.
    std::vector<int> columns;
    for (int i = 0; i < kRules; ++i) {
        const auto* rule =
            vorelin::evaluation::rules::get_input_rule(static_cast<RuleType>(1 << i));
        if (rule != nullptr && rule->applies_to_input_type(InputType::ParameterValue)) {
            columns.push_back(i);
        }
    }

    std::vector<FileFigures> files;
    for (const char* file : {"norm.txt", "sqli.txt", "xss.txt", "cmdi.txt", "path-traversal.txt"}) {
        files.push_back(evaluate_file(dir + "/http-params/" + file, file));
    }
    // Ordinary sentences in seven languages with accented letters next to command and SQL words.
    files.push_back(
        evaluate_file(std::string(TESSARYN_BENCH_CORPORA) + "/non_english.txt", "non_english.txt"));

    std::printf("Share of values flagged per rule (evaluate_input, ParameterValue, all rules)\n");
    std::printf("corpora: %s/http-params/\n\n", dir.c_str());
    std::printf("| file | values |");
    for (int i : columns)
        std::printf(" %s |", std::string(rule_id(static_cast<RuleType>(1 << i))).c_str());
    std::printf(" any rule |\n|---|---:|");
    for (std::size_t i = 0; i < columns.size(); ++i) std::printf("---:|");
    std::printf("---:|\n");
    for (const auto& f : files) {
        std::printf("| %s | %zu |", f.file.c_str(), f.values);
        for (int i : columns) std::printf(" %s |", percent(f.flagged[i], f.values).c_str());
        std::printf(" %s |\n", percent(f.any, f.values).c_str());
    }
    std::printf(
        "\nnorm.txt and non_english.txt (bench/corpora/) are benign: their figures are false "
        "positives. Rules not shown do not look at parameter values.\n");

    std::printf("\nMost frequent pattern ids (values matched):\n");
    for (const auto& f : files) {
        std::vector<std::pair<std::string, std::size_t>> ids(f.ids.begin(), f.ids.end());
        std::stable_sort(ids.begin(), ids.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        std::printf("- %s:", f.file.c_str());
        if (ids.empty()) std::printf(" none");
        for (std::size_t i = 0; i < ids.size() && i < 8; ++i) {
            std::printf("%s %s %zu", i == 0 ? "" : ",", ids[i].first.c_str(), ids[i].second);
        }
        std::printf("\n");
    }
    for (const auto& f : files) {
        if (f.skipped > 0) {
            std::printf("%s: %zu lines skipped (not UTF-8 or holding a NUL)\n", f.file.c_str(),
                        f.skipped);
        }
        if (f.failed > 0) {
            std::printf("%s: evaluate_input failed on %zu values\n", f.file.c_str(), f.failed);
        }
    }
    return 0;
}
