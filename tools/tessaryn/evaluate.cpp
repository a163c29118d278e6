// eval, json, form and header: values, bodies and one header.
#include <iostream>

#include "cli.hpp"
#include "request_values.hpp"
#include "utf8.hpp"

namespace cli {
namespace {

// Runs an evaluation export; a failure is an input error carrying the library's message.
template <class Call>
std::vector<Verdict> evaluate(Call&& call) {
    // The call fills both variables. On success take_results frees the array; on failure the array
    // is not looked at, and the message is read at once, before another library call can replace
    // it.
    uint64_t count = 0;
    CEvalResult* results = nullptr;
    if (call(&count, &results) != 0) throw InputError{last_error()};
    return take_results(results, count);
}

// Spreads the verdicts on one value into findings that share its label, text and repaired mark. No
// verdicts give no findings.
std::vector<Finding> labelled(const std::vector<Verdict>& verdicts, const std::string& label,
                              const utf8::Repaired& value) {
    std::vector<Finding> out;
    for (const Verdict& v : verdicts) out.push_back(Finding{label, value.text, value.repaired, v});
    return out;
}

}  // namespace

// Evaluates the values from the arguments, or the lines of standard input when there are none. One
// failing value does not stop the rest.
int run_eval(const EvalOptions& options, Output& out) {
    // The type and the rules are checked before any input is read, so a usage error comes out
    // before the command waits on standard input.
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
    // Findings are gathered across values and written together, which lets the human output align
    // their labels in one column.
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
            // What was found before the failing value is written first, to keep the output in
            // input order. Without the clear it would be written a second time after the loop.
            out.findings(found, nullptr);
            found.clear();
            out.error(label, e.message);
        }
    }
    out.findings(found, nullptr);
    return out.status();
}

int run_json(const std::string& source, Output& out) {
    try {
        const std::string body = read_source(source);
        Groups groups;
        try {
            groups.add_json(body);
        } catch (const http_request::ParseError& e) {
            // Bad JSON becomes an input error, so the outer handler reports it in the same way as
            // an unreadable file.
            throw InputError{e.what()};
        }
        // Request 0 means the source has no numbered requests, and the record leaves the field
        // out.
        const Place place{source, 0};
        out.findings(evaluate_groups(groups.groups(), false).findings, &place);
    } catch (const InputError& e) {
        out.error(source, e.message);
    }
    return out.status();
}

// Takes the body as an argument, or from standard input for "-". Line ends at the end are
// stripped, since a piped "a=1\n" would otherwise give a the value "1\n".
int run_form(const std::string& text, Output& out) {
    std::string body;
    try {
        body = text == "-" ? read_source("-") : text;
    } catch (const InputError& e) {
        out.error("-", e.message);
        return out.status();
    }
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    Groups groups;
    groups.add_form(body, "form");
    try {
        out.findings(evaluate_groups(groups.groups(), false).findings, nullptr);
    } catch (const InputError& e) {
        out.error(std::nullopt, e.message);
    }
    return out.status();
}

// Name and value go to the library in one call, so the finding counts as repaired when either of
// them was, though only the value is shown as its text.
int run_header(const std::string& name, const std::string& value, Output& out) {
    const utf8::Repaired clean_name = utf8::repair(name), clean_value = utf8::repair(value);
    try {
        const auto verdicts = evaluate([&](uint64_t* count, CEvalResult** results) {
            return evaluate_header_input(clean_name.text.c_str(), clean_value.text.c_str(),
                                         TESSARYN_ALL_RULES, false, count, results);
        });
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
