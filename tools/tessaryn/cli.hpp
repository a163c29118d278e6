// Shared pieces of the command-line tool: the host-side names of rules and input types, verdicts,
// the library's last error, colours and exit codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaryn_c.h"

namespace cli {

// Exit codes, as a linter's.
inline constexpr int kClean = 0;
inline constexpr int kFindings = 1;
inline constexpr int kError = 2;

// A usage or input problem: printed, then the tool exits with kError.
struct UsageError {
    std::string message;
};

// The id of a rule value ("sql-injection"), or "rule-<n>".
std::string rule_id(uint64_t rule);
// The name of an input type value ("ParameterValue"), or "type-<n>".
std::string input_type_name(uint64_t type);
// A rule or input type given by name or number; nothing when unknown.
std::optional<uint64_t> parse_rule(std::string_view name);
std::optional<uint64_t> parse_input_type(std::string_view name);
// "all", or a comma-separated list of rule ids/numbers, as a mask.
uint64_t parse_rules_mask(std::string_view list);
// Database kind names for the SQL sink check ("mysql", "postgres", ...); nothing when unknown.
std::optional<uint32_t> parse_db(std::string_view name);

struct Verdict {
    uint64_t rule = 0;
    uint64_t input_type = 0;
    double score = 0;
    std::vector<std::string> matches;
};

// Reads and frees a result array handed out by the library.
std::vector<Verdict> take_results(CEvalResult* results, uint64_t count);

// The calling thread's last error message from the library ("" when there is none).
std::string last_error();

// A score as the library prints it: 90, 10, 0.5.
std::string format_score(double score);

// Colour only on a terminal and never with NO_COLOR.
struct Style {
    bool colour = false;
    std::string red(std::string_view s) const;
    std::string yellow(std::string_view s) const;
    std::string green(std::string_view s) const;
    std::string bold(std::string_view s) const;
};
Style stdout_style();

// One line per verdict: rule id, input type, score, matched ids.
void print_verdicts(const std::vector<Verdict>& verdicts, const Style& style,
                    std::string_view prefix = {});

// Whole text of a file, or of standard input for "-".
std::string read_source(const std::string& path);

// Subcommands.
int run_eval(const std::vector<std::string>& args);
int run_json(const std::vector<std::string>& args);
int run_form(const std::vector<std::string>& args);
int run_header(const std::vector<std::string>& args);
int run_sql(const std::vector<std::string>& args);
int run_cmd(const std::vector<std::string>& args);
int run_chain(const std::vector<std::string>& args);
int run_dangerous_path(const std::vector<std::string>& args);
int run_file_path(const std::vector<std::string>& args);
int run_method(const std::vector<std::string>& args);
int run_scan(const std::vector<std::string>& args);

// True when args ask for help; prints `usage` then.
bool wants_help(const std::vector<std::string>& args, std::string_view usage);

}  // namespace cli
