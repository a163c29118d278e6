// Loading benchmark corpora: one value per line. The shared request-value corpora are read in
// place (TESSARYN_CORPORA_DIR overrides where); a benchmark whose corpus is absent says so and
// skips instead of failing.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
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
        if (vorelin::platform::utf8::is_valid(line)) out.push_back(line);
    }
    return out;
}

// http-params/<name>, e.g. "norm.txt" or "sqli.txt".
inline std::vector<std::string> http_params(const std::string& name) {
    return lines(shared_dir() + "/http-params/" + name);
}

// Every attack file of the shared corpora (SQL, XSS, command, path traversal), one after the other.
inline std::vector<std::string> all_attacks() {
    std::vector<std::string> all;
    for (const char* f : {"sqli.txt", "xss.txt", "cmdi.txt", "path-traversal.txt"}) {
        auto part = http_params(f);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A file of the project's own corpora in bench/corpora/.
inline std::vector<std::string> own(const std::string& name) {
    return lines(std::string(TESSARYN_BENCH_CORPORA) + "/" + name);
}

// The recorded requests of bench/corpora/requests/ (request_00.http, request_01.http, ...), whole,
// as stored (CRLF line ends).
inline std::vector<std::string> recorded_requests() {
    std::vector<std::string> requests;
    for (int i = 0; i < 100; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "/requests/request_%02d.http", i);
        std::ifstream in(std::string(TESSARYN_BENCH_CORPORA) + name, std::ios::binary);
        if (!in) break;
        std::stringstream text;
        text << in.rdbuf();
        requests.push_back(text.str());
    }
    return requests;
}

// Everything after the blank line of a recorded request; nothing when there is no blank line.
inline std::optional<std::string> request_body(const std::string& request) {
    const auto blank = request.find("\r\n\r\n");
    if (blank == std::string::npos) return std::nullopt;
    return request.substr(blank + 4);
}

// Ordinary words of generated bodies and forms.
inline constexpr const char* ORDER_WORDS[] = {
    "invoice",     "cart",          "profile", "search",  "shoes",   "summer",
    "report",      "garcia",        "O'Brien", "blue",    "catalog", "product",
    "caf\xc3\xa9", "M\xc3\xbcller", "order",   "account", "settings"};

// A JSON API body of roughly `size` bytes: an array of order records with nested objects,
// numbers, literals and ordinary text. Fixed seed, so every run measures the same body.
inline std::string generated_json(std::size_t size) {
    std::mt19937 rng(20240611);
    auto word = [&] { return std::string(ORDER_WORDS[rng() % std::size(ORDER_WORDS)]); };
    std::string body = "{\"orders\":[";
    for (int i = 0; body.size() < size; ++i) {
        if (i) body += ',';
        body += "{\"id\":" + std::to_string(rng() % 100000) + ",\"customer\":{\"name\":\"" +
                word() + " " + word() + "\",\"email\":\"user" + std::to_string(rng() % 1000) +
                "@example.com\",\"vip\":" + (rng() % 2 ? "true" : "false") + "},\"items\":[";
        const int items = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < items; ++k) {
            if (k) body += ',';
            body += "{\"sku\":\"SKU-" + std::to_string(rng() % 10000) +
                    "\",\"qty\":" + std::to_string(1 + rng() % 5) +
                    ",\"price\":" + std::to_string(rng() % 500) + "." +
                    std::to_string(rng() % 100) + ",\"note\":\"" + word() + " " + word() + "\"}";
        }
        body += "],\"coupon\":null}";
    }
    body += "]}";
    return body;
}

// A URL-encoded form of `fields` fields of words, with "+" or "%20" for blanks and a few
// percent escapes (fixed seed).
inline std::string generated_form(int fields) {
    std::mt19937 rng(7);
    std::string form;
    for (int i = 0; i < fields; ++i) {
        if (i) form += '&';
        form += "field_" + std::to_string(i) + "=";
        const int words = 1 + static_cast<int>(rng() % 5);
        for (int k = 0; k < words; ++k) {
            if (k) form += rng() % 4 ? "+" : "%20";
            form += ORDER_WORDS[rng() % std::size(ORDER_WORDS)];
        }
        if (rng() % 10 == 0) form += "%2C+%C3%A9t%C3%A9";
    }
    return form;
}

// Skips the benchmark with a message when the corpus is empty; returns false then.
inline bool require(benchmark::State& state, const std::vector<std::string>& corpus,
                    const std::string& what) {
    if (!corpus.empty()) return true;
    state.SkipWithError(("corpus not found: " + what).c_str());
    return false;
}

}  // namespace bench_corpus
