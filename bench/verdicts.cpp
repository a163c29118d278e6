// Every verdict of the exports over the corpora, one line each: for checking that two builds (an
// optimisation and what it replaces) answer exactly alike. Build both, run both, compare:
//
//   build/release/bench/verdicts > after.txt;  <other build>/bench/verdicts > before.txt
//   cmp before.txt after.txt
//
// Every value of the shared request-value corpora (and of the project's own non-English text,
// bench/corpora/non_english.txt) goes through evaluate_input (eight input types,
// with and without prefer_worth_watching), evaluate_header_input (as a User-Agent and as another
// header), evaluate_json and evaluate_urlencoded (as a string in a small body), both sink checks
// (placed in a query and a command line) and the two command semantic checks; then the JSON
// bodies of the recorded requests; then each corpus file as one large JSON array (every value
// twice, so that repeated texts are met) and in both batch kinds, each value once and each value
// referenced three times by one string (the answers must not depend on how a request shares its
// strings).
#include <flatbuffers/flatbuffers.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "batch_generated.h"
#include "corpus.hpp"
#include "tessaryn_c.h"

namespace {

// Feeds fixed corpora through the exported checks and writes each answer as text, in an order that
// depends only on the input files. main first runs every value singly through one_value, then the
// recorded JSON bodies, then each request-value file again as a large array and as batches. Each
// call's return code, counts and findings go to print, print_sink or print_batch, which also
// release the result, so callers must not touch it afterwards. Values are read as raw lines, with
// blank ones kept as empty strings.
std::vector<std::string> raw_lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // The stream is split at line feeds only, so the carriage return of a CRLF ending would
        // otherwise become part of the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// Takes over `results` and frees it after printing. Callers start with n = 0 and a null pointer,
// so a failing call that leaves them untouched prints just its label, return code and n=0.
void print(const char* what, int32_t rc, uint64_t n, CEvalResult* results) {
    std::printf("%s rc=%d n=%llu", what, rc, static_cast<unsigned long long>(n));
    for (uint64_t i = 0; i < n; ++i) {
        std::printf(" [%lld %llu %g ", static_cast<long long>(results[i].rule_type),
                    static_cast<unsigned long long>(results[i].input_type), results[i].score);
        // The loop covers the whole `matches` member without stopping at a zero byte; zeros print
        // as '|', which keeps the output text and shows where one string ends.
        for (unsigned char c : results[i].matches) std::putchar(c != 0 ? c : '|');
        std::printf("]");
    }
    std::printf("\n");
    free_eval_result(results);
}

// One template serves the SQL and the command result, which share these four field names. A null
// record prints as "none", so no result is told apart from one whose fields are zero.
template <class Record>
void print_sink(const char* what, int32_t rc, Record* r) {
    if (r == nullptr) {
        std::printf("%s rc=%d none\n", what, rc);
        return;
    }
    std::printf("%s rc=%d %llu %llu %llu %llu\n", what, rc,
                static_cast<unsigned long long>(r->start_index),
                static_cast<unsigned long long>(r->end_index),
                static_cast<unsigned long long>(r->boundary_overrun_index),
                static_cast<unsigned long long>(r->input_boundary_index));
    free_check_query_sink_result(r);
}

// Prints 25 records for each value: 16 from evaluate_input (8 types, each with both settings of
// `prefer`), 2 for headers, 1 for JSON, 1 for the form, 1 for the two command checks, 3 for SQL
// and 1 for the command sink.
void one_value(const std::string& v) {
    for (uint64_t type : {9, 4, 6, 10, 2, 5, 7, 14}) {
        for (bool prefer : {false, true}) {
            uint64_t n = 0;
            CEvalResult* r = nullptr;
            const int32_t rc = evaluate_input(v.c_str(), type, 1023, prefer, &n, &r);
            // Large enough for any type number: 7 characters of text, up to 20 digits, 3 for the
            // flag and the ending zero make 31.
            char tag[32];
            std::snprintf(tag, sizeof tag, "input t%llu p%d", static_cast<unsigned long long>(type),
                          prefer ? 1 : 0);
            print(tag, rc, n, r);
        }
    }
    for (const char* header : {"User-Agent", "X-Custom"}) {
        uint64_t n = 0;
        CEvalResult* r = nullptr;
        const int32_t rc = evaluate_header_input(header, v.c_str(), 1023, false, &n, &r);
        print(header, rc, n, r);
    }
    {
        // Puts the value first in an array beside a fixed second string: a"b becomes
        // {"k":["a\"b","x"]}.
        std::string body = "{\"k\":[\"";
        for (char c : v) {
            // Only quotes and backslashes are escaped, so that the value cannot end its string
            // early. Control characters go in as they are, and whatever return code that gives is
            // printed.
            if (c == '"' || c == '\\') body += '\\';
            body += c;
        }
        body += "\",\"x\"]}";
        uint64_t n = 0;
        CEvalResult* r = nullptr;
        const int32_t rc = evaluate_json(body.c_str(), 1023, false, &n, &r);
        print("json", rc, n, r);
    }
    {
        // The value is not percent-encoded, so an '&', '=', '+' or '%' in it is left for the form
        // reader to interpret.
        const std::string form = "a=" + v;
        uint64_t n = 0;
        CEvalResult* r = nullptr;
        const int32_t rc = evaluate_urlencoded(form.c_str(), 1023, false, &n, &r);
        print("form", rc, n, r);
    }
    std::printf("chained %lld dangerous %d\n",
                static_cast<long long>(get_index_of_chained_command(v.c_str())),
                does_command_contain_dangerous_path(v.c_str()) ? 1 : 0);
    const std::string query = "SELECT * FROM t WHERE a = '" + v + "' AND b = 1";
    for (uint32_t db : {0u, 2u, 6u}) {
        SqliSinkResult* s = nullptr;
        // 27 is the length of the text up to and including the opening quote, so the index points
        // at the first character of the value. It must change with the text of `query`.
        const int32_t rc =
            check_sql_injection_query(27, static_cast<uint32_t>(v.size()), db, query.c_str(), &s);
        print_sink("sql", rc, s);
    }
    const std::string command = "convert /srv/" + v + " out.png";
    CmdiSinkResult* c = nullptr;
    // "convert " is 8 characters and "/srv/" 5, so the value starts at 13, inside a path argument
    // rather than as a token of its own.
    const int32_t rc =
        check_cmd_injection_query(13, static_cast<uint32_t>(v.size()), command.c_str(), &c);
    print_sink("cmd", rc, c);
}

namespace fbs = vorelin_flatbuffers_batch;

void json_array(const char* file, const std::vector<std::string>& values) {
    std::string body = "[";
    // Two full passes rather than each value twice in a row, so the repeats lie a whole file
    // apart.
    for (int round = 0; round < 2; ++round) {
        for (const std::string& v : values) {
            // (Raw control characters are not JSON.)
            if (std::any_of(v.begin(), v.end(), [](char c) { return c >= 0 && c < 0x20; }))
                continue;
            // The body starts as "[", so a size above 1 means an element is already there. Testing
            // the loop index instead would leave a stray comma when the first values are skipped.
            if (body.size() > 1) body += ',';
            body += '"';
            for (char c : v) {
                if (c == '"' || c == '\\') body += '\\';
                body += c;
            }
            body += '"';
        }
    }
    body += ']';
    uint64_t n = 0;
    CEvalResult* r = nullptr;
    const int32_t rc = evaluate_json(body.c_str(), 1023, false, &n, &r);
    // Prints the file name without a line break, so that the record from print continues the same
    // line.
    std::printf("array %s ", file);
    print("json", rc, n, r);
}

// A FlatBuffers vector field that was not written reads as null; it prints as empty brackets, just
// like an empty vector.
void print_matches(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* ids) {
    std::printf(" [");
    if (ids != nullptr) {
        for (const auto* id : *ids) std::printf("%s,", id->c_str());
    }
    std::printf("]");
}

// `grouped` must match the call that filled `out`: the buffer is read as that root type without a
// check. Grouped findings also print their group index. The buffer is freed at the end, after the
// last read through it.
void print_batch(const char* what, int32_t rc, int32_t size, uint8_t* out, bool grouped) {
    std::printf("%s rc=%d size=%d", what, rc, size);
    if (out != nullptr && grouped) {
        const auto* findings = flatbuffers::GetRoot<fbs::GroupedBatchResult>(out)->findings();
        for (const auto* f : *findings) {
            std::printf(" g%u i%u r%llu t%llu %g", f->group_index(), f->input_index(),
                        static_cast<unsigned long long>(f->rule_type()),
                        static_cast<unsigned long long>(f->input_type()), f->score());
            print_matches(f->matches());
        }
    } else if (out != nullptr) {
        for (const auto* f : *flatbuffers::GetRoot<fbs::BatchResult>(out)->findings()) {
            std::printf(" i%u r%llu t%llu %g", f->input_index(),
                        static_cast<unsigned long long>(f->rule_type()),
                        static_cast<unsigned long long>(f->input_type()), f->score());
            print_matches(f->matches());
        }
    }
    std::printf("\n");
    free_batch_result(out);
}

// One chunk of values in both batch kinds, each value `refs` times through one string: as
// parameter values, and as the values of a User-Agent and of another header.
void batch_chunk(const std::vector<std::string>& chunk, int refs, uint64_t options) {
    using Strings = std::vector<flatbuffers::Offset<flatbuffers::String>>;
    {
        // FlatBuffers cannot nest one object inside another under construction, so strings come
        // first, then vectors, then the table that refers to them.
        flatbuffers::FlatBufferBuilder b;
        Strings values, keys;
        std::vector<uint64_t> types;
        const auto ua = b.CreateString("User-Agent"), other = b.CreateString("X-Custom");
        const auto none = b.CreateString("");
        for (const std::string& v : chunk) {
            // Written once per value; the loops below add only its offset, so with refs = 3 one
            // string is named by nine entries. CreateString does not merge equal strings, so equal
            // values in a chunk stay separate.
            const auto s = b.CreateString(v);
            for (int r = 0; r < refs; ++r) {
                // The three vectors grow in step, since entry i of each describes the same input.
                // A full chunk of 64 values with refs = 3 gives 64 * 3 * 3 = 576 entries.
                for (int kind = 0; kind < 3; ++kind) {
                    values.push_back(s);
                    keys.push_back(kind == 0 ? none : kind == 1 ? ua : other);
                    types.push_back(kind == 0 ? 9 : 4);
                }
            }
        }
        const auto v = b.CreateVector(values);
        const auto k = b.CreateVector(keys);
        const auto t = b.CreateVector(types);
        b.Finish(fbs::CreateInputBatch(b, v, k, t, 1023, options));
        int32_t size = 0;
        uint8_t* out = nullptr;
        const int32_t rc = evaluate_input_batch(b.GetBufferPointer(), b.GetSize(), &size, &out);
        print_batch("flat", rc, size, out, false);
    }
    {
        flatbuffers::FlatBufferBuilder b;
        Strings params, headers;
        const auto ua = b.CreateString("user-agent"), other = b.CreateString("accept");
        for (const std::string& v : chunk) {
            const auto s = b.CreateString(v);
            for (int r = 0; r < refs; ++r) {
                params.push_back(s);
                for (auto name : {ua, other}) {
                    // Headers form one flat list of name, value, name, value, so this order must
                    // hold; each reference of a value adds four entries.
                    headers.push_back(name);
                    headers.push_back(s);
                }
            }
        }
        const auto p = b.CreateVector(params);
        const auto h = b.CreateVector(headers);
        // The first and third groups point to the same vector `p`, so the same stored values are
        // evaluated under types 9 and 6.
        const std::vector<flatbuffers::Offset<fbs::InputGroup>> groups = {
            fbs::CreateInputGroup(b, 9, p), fbs::CreateInputGroup(b, 4, h),
            fbs::CreateInputGroup(b, 6, p)};
        // The inner CreateVector is a call argument and so finishes before CreateGroupedInputBatch
        // starts its table, as the builder requires.
        b.Finish(fbs::CreateGroupedInputBatch(b, 1023, options, b.CreateVector(groups), false));
        int32_t size = 0;
        uint8_t* out = nullptr;
        const int32_t rc = evaluate_grouped_batch(b.GetBufferPointer(), b.GetSize(), &size, &out);
        print_batch("grouped", rc, size, out, true);
    }
}

// Splits the values into chunks of 64 and runs each with both reference counts and both options,
// in four batch_chunk calls that each print a flat and a grouped line. 150 values make chunks of
// 64, 64 and 22.
void batches(const std::vector<std::string>& values) {
    constexpr std::size_t kChunk = 64;
    for (std::size_t at = 0; at < values.size(); at += kChunk) {
        const std::vector<std::string> chunk(
            values.begin() + static_cast<std::ptrdiff_t>(at),
            values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), at + kChunk)));
        for (int refs : {1, 3}) {
            for (uint64_t options : {0, 1}) batch_chunk(chunk, refs, options);
        }
    }
}

}  // namespace

int main() {
    // Runs before any evaluation; on failure the program ends with status 1 and prints nothing.
    if (init() != 0) return 1;
    const std::string dir = bench_corpus::shared_dir() + "/http-params/";
    for (const char* file : {"norm.txt", "sqli.txt", "xss.txt", "cmdi.txt", "path-traversal.txt"}) {
        for (const std::string& v : raw_lines(dir + file)) one_value(v);
    }
    for (const std::string& v :
         raw_lines(std::string(TESSARYN_BENCH_CORPORA) + "/non_english.txt")) {
        one_value(v);
    }
    for (const std::string& request : bench_corpus::recorded_requests()) {
        const auto body = bench_corpus::request_body(request);
        // Only requests without a body are passed over; bodies that are not JSON are still
        // evaluated, and their return code is part of the output.
        if (!body) continue;
        uint64_t n = 0;
        CEvalResult* r = nullptr;
        const int32_t rc = evaluate_json(body->c_str(), 1023, false, &n, &r);
        print("request-json", rc, n, r);
    }
    // A second pass over the same files, now with the values combined. The non-English text is not
    // repeated here, so it is covered only value by value.
    for (const char* file : {"norm.txt", "sqli.txt", "xss.txt", "cmdi.txt", "path-traversal.txt"}) {
        const auto values = raw_lines(dir + file);
        json_array(file, values);
        batches(values);
    }
    return 0;
}
