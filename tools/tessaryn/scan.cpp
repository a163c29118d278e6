// scan: whole raw HTTP/1.1 requests, packed into one grouped batch each.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>

#include "batch_generated.h"
#include "cli.hpp"
#include "http_request.hpp"

namespace cli {
namespace {

namespace fb = vorelin_flatbuffers_batch;

// One group of the request and the label of each of its inputs.
struct Group {
    uint64_t input_type;
    std::vector<std::string> inputs;
    std::vector<std::string> labels;  // per input (for header pairs: at the value's position)
};

struct Finding {
    std::string source;
    Verdict verdict;
};

struct ScanResult {
    std::string file;
    std::string method;
    std::string target;
    bool method_tampering = false;
    std::vector<Finding> findings;
    std::map<uint64_t, std::pair<int64_t, int64_t>> timings;  // rule -> (total ns, inputs)
};

void add(std::vector<Group>& groups, uint64_t type, std::vector<std::string> inputs,
         std::vector<std::string> labels) {
    if (!inputs.empty()) groups.push_back(Group{type, std::move(inputs), std::move(labels)});
}

std::vector<Group> groups_of(const http_request::Request& r) {
    std::vector<Group> groups;
    add(groups, TESSARYN_INPUT_URI_PATH, {r.path}, {"path"});
    auto params = [&](const std::vector<std::pair<std::string, std::string>>& pairs,
                      const std::string& where) {
        std::vector<std::string> keys, values, key_labels, value_labels;
        for (const auto& [k, v] : pairs) {
            keys.push_back(k);
            key_labels.push_back(where + " name " + k);
            values.push_back(v);
            value_labels.push_back(where + " " + k);
        }
        add(groups, TESSARYN_INPUT_PARAMETER_KEY, keys, key_labels);
        add(groups, TESSARYN_INPUT_PARAMETER_VALUE, values, value_labels);
    };
    params(http_request::form_pairs(r.query), "query");
    std::vector<std::string> cookie_names, cookie_values, cn_labels, cv_labels, headers, h_labels;
    for (const auto& [name, value] : r.headers) {
        headers.push_back(name);
        headers.push_back(value);
        h_labels.push_back("header " + name);
        h_labels.push_back("header " + name);
        std::string lowered = name;
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lowered != "cookie") continue;
        for (const auto& [k, v] : http_request::cookie_pairs(value)) {
            cookie_names.push_back(k);
            cn_labels.push_back("cookie name " + k);
            cookie_values.push_back(v);
            cv_labels.push_back("cookie " + k);
        }
    }
    add(groups, TESSARYN_INPUT_COOKIE_NAME, cookie_names, cn_labels);
    add(groups, TESSARYN_INPUT_COOKIE_VALUE, cookie_values, cv_labels);
    add(groups, TESSARYN_INPUT_HEADER_VALUE, headers, h_labels);
    if (!r.body.empty()) {
        const std::string type = r.header("content-type");
        if (type.find("json") != std::string::npos) {
            std::vector<std::string> keys, values, k_labels, v_labels;
            for (const auto& t : http_request::json_texts(r.body)) {
                if (t.is_key) {
                    keys.push_back(t.text);
                    k_labels.push_back("json key " + t.path + "." + t.text);
                } else {
                    values.push_back(t.text);
                    v_labels.push_back("json " + t.path);
                }
            }
            add(groups, TESSARYN_INPUT_JSON_KEY, keys, k_labels);
            add(groups, TESSARYN_INPUT_JSON_VALUE, values, v_labels);
        } else if (type.find("x-www-form-urlencoded") != std::string::npos) {
            params(http_request::form_pairs(r.body), "form");
        } else {
            add(groups, TESSARYN_INPUT_RAW_BODY, {r.body}, {"body"});
        }
    }
    return groups;
}

std::vector<uint8_t> build_request(const std::vector<Group>& groups, bool timing) {
    flatbuffers::FlatBufferBuilder builder(4096);
    std::vector<flatbuffers::Offset<fb::InputGroup>> offsets;
    for (const Group& g : groups) {
        offsets.push_back(
            fb::CreateInputGroup(builder, g.input_type, builder.CreateVectorOfStrings(g.inputs)));
    }
    builder.Finish(fb::CreateGroupedInputBatch(builder, TESSARYN_ALL_RULES, 0,
                                               builder.CreateVector(offsets), timing));
    return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
}

ScanResult scan_file(const std::string& file, bool timing) {
    ScanResult result;
    result.file = file;
    http_request::Request request;
    try {
        request = http_request::parse(read_source(file));
    } catch (const http_request::ParseError& e) {
        throw UsageError{file + ": " + e.what()};
    }
    result.method = request.method;
    result.target = request.target;
    result.method_tampering = is_method_tampering(request.method.c_str());
    if (!result.method_tampering && last_error_message_length() > 0) {
        throw UsageError{file + ": " + last_error()};
    }
    std::vector<Group> groups;
    try {
        groups = groups_of(request);
    } catch (const http_request::ParseError& e) {
        throw UsageError{file + ": " + e.what()};
    }
    const std::vector<uint8_t> message = build_request(groups, timing);
    int32_t size = 0;
    uint8_t* out = nullptr;
    if (evaluate_grouped_batch(message.data(), static_cast<uint32_t>(message.size()), &size,
                               &out) != 0) {
        throw UsageError{file + ": " + last_error()};
    }
    if (out == nullptr) return result;
    const auto* response = flatbuffers::GetRoot<fb::GroupedBatchResult>(out);
    if (response->findings() != nullptr) {
        for (const auto* f : *response->findings()) {
            Verdict v{f->rule_type(), f->input_type(), f->score(), {}};
            if (f->matches() != nullptr) {
                for (const auto* id : *f->matches()) v.matches.push_back(id->str());
            }
            std::string source = "?";
            if (f->group_index() < groups.size() &&
                f->input_index() < groups[f->group_index()].labels.size()) {
                source = groups[f->group_index()].labels[f->input_index()];
            }
            result.findings.push_back(Finding{source, std::move(v)});
        }
    }
    if (response->timings() != nullptr) {
        for (const auto* t : *response->timings()) {
            if (t->duration_ns() < 0) continue;
            auto& [total, count] = result.timings[t->rule_type()];
            total += t->duration_ns();
            ++count;
        }
    }
    free_batch_result(out);
    return result;
}

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void print_table(const ScanResult& r, const Style& style) {
    std::cout << style.bold(r.file) << ": " << r.method << ' ' << r.target << '\n';
    std::cout << "  method " << r.method << ": "
              << (r.method_tampering ? style.red("method tampering") : style.green("known method"))
              << '\n';
    if (r.findings.empty()) std::cout << "  " << style.green("nothing found") << '\n';
    std::size_t width = 0;
    for (const auto& f : r.findings) width = std::max(width, f.source.size());
    for (const auto& f : r.findings) {
        std::string ids;
        for (const auto& id : f.verdict.matches) ids += (ids.empty() ? "" : ",") + id;
        const std::string score = format_score(f.verdict.score);
        std::cout << "  " << f.source << std::string(width - f.source.size() + 2, ' ')
                  << style.bold(rule_id(f.verdict.rule)) << '\t'
                  << input_type_name(f.verdict.input_type) << '\t'
                  << (f.verdict.score >= 90 ? style.red(score) : style.yellow(score)) << '\t'
                  << (ids.empty() ? "-" : ids) << '\n';
    }
    for (const auto& [rule, t] : r.timings) {
        std::cout << "  timing " << rule_id(rule) << ": " << t.first << " ns over " << t.second
                  << " inputs\n";
    }
}

void print_json(const std::vector<ScanResult>& results) {
    std::cout << "{\"requests\":[";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const ScanResult& r = results[i];
        std::cout << (i ? "," : "") << "{\"file\":" << json_string(r.file)
                  << ",\"method\":" << json_string(r.method) << ",\"target\":" << json_string(r.target)
                  << ",\"method_tampering\":" << (r.method_tampering ? "true" : "false")
                  << ",\"findings\":[";
        for (std::size_t k = 0; k < r.findings.size(); ++k) {
            const auto& f = r.findings[k];
            std::cout << (k ? "," : "") << "{\"source\":" << json_string(f.source)
                      << ",\"rule\":" << json_string(rule_id(f.verdict.rule))
                      << ",\"input_type\":" << json_string(input_type_name(f.verdict.input_type))
                      << ",\"score\":" << format_score(f.verdict.score) << ",\"matches\":[";
            for (std::size_t m = 0; m < f.verdict.matches.size(); ++m) {
                std::cout << (m ? "," : "") << json_string(f.verdict.matches[m]);
            }
            std::cout << "]}";
        }
        std::cout << "],\"timings\":{";
        std::size_t k = 0;
        for (const auto& [rule, t] : r.timings) {
            std::cout << (k++ ? "," : "") << json_string(rule_id(rule)) << ":{\"total_ns\":"
                      << t.first << ",\"inputs\":" << t.second << "}";
        }
        std::cout << "}}";
    }
    std::cout << "]}\n";
}

}  // namespace

int run_scan(const std::vector<std::string>& args) {
    constexpr std::string_view usage =
        "usage: tessaryn scan [--timing] [--json] FILE...\n"
        "Reads raw HTTP/1.1 requests (request line, headers, blank line, body), evaluates the\n"
        "path, query parameters, cookies, headers and body (JSON or URL-encoded by its\n"
        "Content-Type, else raw) as one grouped batch, and prints the findings by where each\n"
        "value came from, with the method-tampering verdict.\n"
        "  --timing  add the time each rule spent\n"
        "  --json    print one JSON document instead of the table\n";
    if (wants_help(args, usage)) return kClean;
    bool timing = false, json = false;
    std::vector<std::string> files;
    for (const auto& a : args) {
        if (a == "--timing") {
            timing = true;
        } else if (a == "--json") {
            json = true;
        } else if (a.size() > 1 && a.rfind("--", 0) == 0) {
            throw UsageError{"unknown option " + a + "\n" + std::string(usage)};
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) throw UsageError{"no request files given\n" + std::string(usage)};
    std::vector<ScanResult> results;
    bool found = false;
    for (const auto& file : files) {
        results.push_back(scan_file(file, timing));
        found = found || results.back().method_tampering || !results.back().findings.empty();
    }
    if (json) {
        print_json(results);
    } else {
        const Style style = stdout_style();
        for (const auto& r : results) print_table(r, style);
    }
    return found ? kFindings : kClean;
}

}  // namespace cli
