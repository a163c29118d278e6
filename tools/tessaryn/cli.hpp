// Shared pieces of the command-line tool: the host-side names of rules and input types, verdicts,
// the library's last error, reading sources, and the output every command writes (human lines or
// JSON Lines records).
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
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

// A usage problem (bad arguments): printed on stderr, then the tool exits with kError.
struct UsageError {
    std::string message;
};

// A problem with one input (unreadable file, malformed request, a failure the library reports):
// reported as an error record, and the other inputs are still evaluated.
struct InputError {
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
// Every rule id and input type name, for help texts and completion.
std::vector<std::string> rule_ids();
std::vector<std::string> input_type_names();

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
// Clears the last error, for the checks whose failure value is also an answer.
void clear_last_error();

// A score as the library prints it: 90, 10, 0.5.
std::string format_score(double score);

// The text as one display line: control characters and DEL as \xNN, so a value cannot end a
// line of the output or move the cursor.
std::string display(std::string_view text);

// Whole text of a file, or of standard input for "-"; InputError when it cannot be read.
std::string read_source(const std::string& path);

// Colour only on a terminal and never with NO_COLOR.
struct Style {
    bool colour = false;
    std::string red(std::string_view s) const;
    std::string yellow(std::string_view s) const;
    std::string green(std::string_view s) const;
    std::string bold(std::string_view s) const;
};

// A verdict on one value, with the label saying where the value came from.
struct Finding {
    std::string label;
    std::string value;      // as evaluated (after repair)
    bool repaired = false;  // invalid UTF-8 in the value was replaced by U+FFFD
    Verdict verdict;
};

// Where findings come from when a command reads files: the source and the request's number in it.
struct Place {
    std::string source;
    std::size_t request = 0;  // 1 for the first request of the source; 0 when there is none
};

using Record = nlohmann::ordered_json;

// Everything one command writes. In JSON mode every finding, check answer and error is one line
// of standard output (JSON Lines, described by tools/tessaryn/output.schema.json); in human mode
// findings and answers go to standard output and errors to standard error.
class Output {
public:
    Output(std::string command, bool json);

    bool json() const { return json_; }
    const Style& style() const { return style_; }
    const std::string& command() const { return command_; }

    // A record of the given type, with the command filled in, to be completed and written.
    Record record(std::string_view type) const;
    void write(const Record& record);

    // The findings on labelled values: human lines "label  rule<TAB>type<TAB>score<TAB>ids".
    void findings(const std::vector<Finding>& found, const Place* place,
                  std::string_view indent = {});
    // An input that could not be evaluated.
    void error(const std::optional<std::string>& source, const std::string& message,
               std::size_t request = 0);
    // Something was found by a check that has no Finding (a sink or semantic check).
    void flag() { found_ = true; }

    // 2 when any input failed, else 1 when anything was found, else 0.
    int status() const;

private:
    std::string command_;
    bool json_;
    Style style_;
    bool found_ = false;
    bool failed_ = false;
};

// The subcommands, each with its options already parsed.
struct EvalOptions {
    std::string type = "ParameterValue";
    std::string rules = "all";
    bool worth_watching = false;
    std::vector<std::string> values;
};
int run_eval(const EvalOptions& options, Output& out);
int run_json(const std::string& source, Output& out);
int run_form(const std::string& text, Output& out);
int run_header(const std::string& name, const std::string& value, Output& out);

struct SinkOptions {
    std::string text;
    std::string db = "unknown";
    std::optional<std::string> input;
    std::optional<std::string> span;
};
int run_sql(const SinkOptions& options, Output& out);
int run_cmd(const SinkOptions& options, Output& out);
int run_chain(const std::string& text, Output& out);
int run_dangerous_path(const std::string& text, Output& out);
int run_file_path(const std::string& path, bool custom_code, Output& out);
int run_method(const std::string& method, Output& out);

struct ScanOptions {
    bool timing = false;
    std::vector<std::string> sources;
};
int run_scan(const ScanOptions& options, Output& out);

}  // namespace cli
