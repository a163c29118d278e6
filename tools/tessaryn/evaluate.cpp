// eval, json, form and header: the evaluation exports.
#include <iostream>

#include "cli.hpp"

namespace cli {
namespace {

// Runs an evaluation export; a failure is an input error carrying the library's message.
template <class Call>
std::vector<Verdict> evaluate(Call&& call) {
    uint64_t count = 0;
    CEvalResult* results = nullptr;
    if (call(&count, &results) != 0) throw UsageError{last_error()};
    return take_results(results, count);
}

int report(const std::vector<Verdict>& verdicts) {
    print_verdicts(verdicts, stdout_style());
    return verdicts.empty() ? kClean : kFindings;
}

}  // namespace

int run_eval(const std::vector<std::string>& args) {
    constexpr std::string_view usage =
        "usage: tessaryn eval [--type NAME] [--rules LIST|all] [--worth-watching] VALUE...\n"
        "Evaluates each VALUE (or each line of standard input when none is given).\n"
        "  --type NAME       input type (default ParameterValue), e.g. HeaderValue, JsonValue, 9\n"
        "  --rules LIST      comma-separated rule ids or 'all' (default all)\n"
        "  --worth-watching  answer SQL and command injection from their cheap pre-check\n"
        "Prints one line per verdict: rule id, input type, score, matched ids.\n";
    if (wants_help(args, usage)) return kClean;
    uint64_t type = TESSARYN_INPUT_PARAMETER_VALUE;
    uint64_t mask = TESSARYN_ALL_RULES;
    bool worth_watching = false;
    std::vector<std::string> values;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--type" || a == "--rules") {
            if (i + 1 == args.size()) throw UsageError{a + " needs a value"};
            const std::string& v = args[++i];
            if (a == "--type") {
                auto parsed = parse_input_type(v);
                if (!parsed) throw UsageError{"unknown input type: '" + v + "'"};
                type = *parsed;
            } else {
                mask = parse_rules_mask(v);
            }
        } else if (a == "--worth-watching") {
            worth_watching = true;
        } else if (a.size() > 1 && a.rfind("--", 0) == 0) {
            throw UsageError{"unknown option " + a + "\n" + std::string(usage)};
        } else {
            values.push_back(a);
        }
    }
    if (values.empty()) {
        std::string line;
        while (std::getline(std::cin, line)) values.push_back(line);
    }
    std::vector<Verdict> all;
    for (const auto& value : values) {
        auto verdicts = evaluate([&](uint64_t* count, CEvalResult** results) {
            return evaluate_input(value.c_str(), type, mask, worth_watching, count, results);
        });
        all.insert(all.end(), verdicts.begin(), verdicts.end());
    }
    return report(all);
}

int run_json(const std::vector<std::string>& args) {
    constexpr std::string_view usage =
        "usage: tessaryn json FILE|-\n"
        "Evaluates every key and string value of a JSON body against all rules.\n";
    if (wants_help(args, usage)) return kClean;
    if (args.size() != 1) throw UsageError{"expected one FILE or -\n" + std::string(usage)};
    const std::string body = read_source(args[0]);
    return report(evaluate([&](uint64_t* count, CEvalResult** results) {
        return evaluate_json(body.c_str(), TESSARYN_ALL_RULES, false, count, results);
    }));
}

int run_form(const std::vector<std::string>& args) {
    constexpr std::string_view usage =
        "usage: tessaryn form STRING|-\n"
        "Evaluates every name and value of a URL-encoded body or query string.\n";
    if (wants_help(args, usage)) return kClean;
    if (args.size() != 1) throw UsageError{"expected one STRING or -\n" + std::string(usage)};
    std::string body = args[0] == "-" ? read_source("-") : args[0];
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    return report(evaluate([&](uint64_t* count, CEvalResult** results) {
        return evaluate_urlencoded(body.c_str(), TESSARYN_ALL_RULES, false, count, results);
    }));
}

int run_header(const std::vector<std::string>& args) {
    constexpr std::string_view usage =
        "usage: tessaryn header NAME VALUE\n"
        "Evaluates one request header (safe-header checks and the bad-bot check included).\n";
    if (wants_help(args, usage)) return kClean;
    if (args.size() != 2) throw UsageError{"expected NAME and VALUE\n" + std::string(usage)};
    return report(evaluate([&](uint64_t* count, CEvalResult** results) {
        return evaluate_header_input(args[0].c_str(), args[1].c_str(), TESSARYN_ALL_RULES, false,
                                     count, results);
    }));
}

}  // namespace cli
