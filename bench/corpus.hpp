// Loading benchmark corpora: one value per line. The shared request-value corpora are read in
// place (TESSARYN_CORPORA_DIR overrides where); a benchmark whose corpus is absent says so and
// skips instead of failing.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/utf8.hpp"

namespace bench_corpus {

inline std::string shared_dir() {
    if (const char* dir = std::getenv("TESSARYN_CORPORA_DIR")) return dir;
    // Next to the checkout, as the workspace lays it out; a worktree or scratch clone elsewhere
    // falls back to the workspace's own copy.
    for (const char* dir : {TESSARYN_SHARED_CORPORA, "/work/shared/corpora"}) {
        if (std::ifstream(std::string(dir) + "/http-params/norm.txt").good()) return dir;
    }
    return TESSARYN_SHARED_CORPORA;
}

// The valid UTF-8 lines of a file (empty when the file is missing).
inline std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (platform::utf8::is_valid(line)) out.push_back(line);
    }
    return out;
}

// http-params/<name>, e.g. "norm.txt" or "sqli.txt".
inline std::vector<std::string> http_params(const std::string& name) {
    return lines(shared_dir() + "/http-params/" + name);
}

// A file of the project's own corpora in bench/corpora/.
inline std::vector<std::string> own(const std::string& name) {
    return lines(std::string(TESSARYN_BENCH_CORPORA) + "/" + name);
}

// Skips the benchmark with a message when the corpus is empty; returns false then.
inline bool require(benchmark::State& state, const std::vector<std::string>& corpus,
                    const std::string& what) {
    if (!corpus.empty()) return true;
    state.SkipWithError(("corpus not found: " + what).c_str());
    return false;
}

}  // namespace bench_corpus
