// eval, json, form and header: values, bodies and one header.
#include <iostream>

#include "cli.hpp"
#include "utf8.hpp"
#include "whole_request.hpp"

namespace cli {
namespace {

// Runs an evaluation export; a failure is an input error carrying the library's message.
template <class Call>
std::vector<Verdict> evaluate(Call&& call) {
    // The array is taken over only when the call returns 0. On failure the error text is read at
    // once, on the same thread, before another library call can replace it.
    uint64_t count = 0;
    CEvalResult* results = nullptr;
    if (call(&count, &results) != 0) throw InputError{last_error()};
    return take_results(results, count);
}

// Gives one Finding per verdict, all with the same label and value: a value that matches two rules
// yields two findings, one that matches none an empty vector.
std::vector<Finding> labelled(const std::vector<Verdict>& verdicts, const std::string& label,
                              const utf8::Repaired& value) {
    std::vector<Finding> out;
    for (const Verdict& v : verdicts) out.push_back(Finding{label, value.text, value.repaired, v});
    return out;
}

}  // namespace

int run_eval(const EvalOptions& options, Output& out) {
    // Type and rules are parsed before any line is read, so a bad option ends the command without
    // waiting on standard input.
    const auto type = parse_input_type(options.type);
    if (!type) throw UsageError{"unknown input type: '" + options.type + "'"};
    const uint64_t mask = parse_rules_mask(options.rules);
    std::vector<std::pair<std::string, std::string>> values;  // label, value
    for (std::size_t i = 0; i < options.values.size(); ++i) {
        values.emplace_back("value " + std::to_string(i + 1), options.values[i]);
    }
    if (options.values.empty()) {
        std::string line;
        for (std::size_t n = 1; std::getline(std::cin, line); ++n) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            values.emplace_back("line " + std::to_string(n), line);
        }
    }
    std::vector<Finding> found;
    for (const auto& [label, raw] : values) {
        const utf8::Repaired value = utf8::repair(raw);
        try {
            auto verdicts = evaluate([&](uint64_t* count, CEvalResult** results) {
                return evaluate_input(value.text.c_str(), *type, mask, options.worth_watching,
                                      count, results);
            });
            auto more = labelled(verdicts, label, value);
            found.insert(found.end(), more.begin(), more.end());
        } catch (const InputError& e) {
            // Earlier findings go out before the error, and clearing them keeps the last call
            // below from writing them again. When value 2 of three fails, the order is findings of
            // 1, error for 2, findings of 3.
            out.findings(found, nullptr);
            found.clear();
            out.error(label, e.message);
        }
    }
    out.findings(found, nullptr);
    return out.status();
}

// A body as the library reads it in a request of its type; what stops the reading is an error
// of the input, as the other hosts would refuse it.
void evaluate_body(const std::string& body, const char* content_type, const Place* place,
                   Output& out) {
    // The body is wrapped in a made-up POST whose only header is the content type; path and query
    // stay empty because split_target is not called.
    http_request::Request r;
    r.method = "POST";
    r.target = "/";
    r.headers = {{"Content-Type", content_type}};
    r.body = body;
    const RequestOutcome outcome = evaluate_whole_request(r, false);
    // Written before the checks below can throw, so what was found up to the stopping point is
    // still reported along with the error.
    out.findings(outcome.findings, place);
    if (!outcome.reasons.empty()) throw InputError{outcome.reasons};
    if (!outcome.limits_hit.empty()) {
        std::string limits;
        for (const auto& l : outcome.limits_hit) limits += (limits.empty() ? "" : ", ") + l;
        throw InputError{"not read whole: past the " + limits + " limit"};
    }
}

int run_json(const std::string& source, Output& out) {
    try {
        const Place place{source, 0};
        evaluate_body(read_source(source), "application/json", &place, out);
    } catch (const InputError& e) {
        out.error(source, e.message);
    }
    return out.status();
}

int run_form(const std::string& text, Output& out) {
    std::string body;
    try {
        // This read has its own try because its failure names '-' as the source, while a failed
        // evaluation below names none.
        body = text == "-" ? read_source("-") : text;
    } catch (const InputError& e) {
        out.error("-", e.message);
        return out.status();
    }
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    try {
        evaluate_body(body, "application/x-www-form-urlencoded", nullptr, out);
    } catch (const InputError& e) {
        out.error(std::nullopt, e.message);
    }
    return out.status();
}

int run_header(const std::string& name, const std::string& value, Output& out) {
    const utf8::Repaired clean_name = utf8::repair(name), clean_value = utf8::repair(value);
    try {
        const auto verdicts = evaluate([&](uint64_t* count, CEvalResult** results) {
            return evaluate_header_input(clean_name.text.c_str(), clean_value.text.c_str(),
                                         TESSARYN_ALL_RULES, false, count, results);
        });
        // A Finding has one repaired flag for name and value together, so it is set when either
        // was changed.
        out.findings(
            labelled(verdicts, "header " + clean_name.text,
                     utf8::Repaired{clean_value.text, clean_name.repaired || clean_value.repaired}),
            nullptr);
    } catch (const InputError& e) {
        out.error(std::nullopt, e.message);
    }
    return out.status();
}

}  // namespace cli
