/*
 * Turns the names a user types into the numbers the library takes and back, copies the library's
 * results and error text into C++ values, and writes what a command found. A command parses its
 * arguments with the parse functions, gives the raw result array to take_results, and passes the
 * verdicts, wrapped as findings, to Output. Output remembers whether something was found or
 * failed, so status() gives the final exit code only after the last call to findings, flag or
 * error.
 */
#include "cli.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace cli {
namespace {

// The position is the encoding: entry i stands for the bit 1 << i, so "sql-injection" at index 3
// is rule 8. Inserting or moving an entry renumbers those after it. Entries stay in lower case
// because parse_rule lowers only the typed name.
constexpr std::array<std::string_view, 10> kRuleIds = {
    "unsafe-file-upload", "path-traversal",        "reflected-xss", "sql-injection",
    "cmd-injection",      "nosql-injection-mongo", "bot-blocker",   "ssjs-injection",
    "method-tampering",   "prototype-pollution"};

// Numbered from 1 in this order, not as bits: "CookieName" is 1 and "ParameterValue" is 9.
constexpr std::array<std::string_view, 14> kInputTypes = {
    "CookieName",   "CookieValue",   "HeaderKey",    "HeaderValue",    "JsonKey",
    "JsonValue",    "Method",        "ParameterKey", "ParameterValue", "UriPath",
    "UrlParameter", "MultipartName", "XmlValue",     "RawBody"};

// Folds ASCII letters only, so the result does not depend on the locale and bytes above 0x7F pass
// unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The whole text has to be a decimal number that fits 64 bits. An empty string, "8x", "-1" or an
// overflowing number gives nothing, and the callers then try the text as a name.
std::optional<uint64_t> parse_number(std::string_view s) {
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string rule_id(uint64_t rule) {
    for (std::size_t i = 0; i < kRuleIds.size(); ++i) {
        // Only a single known bit has a name; a combined value such as 3 falls through to
        // "rule-3".
        if (rule == (1u << i)) return std::string(kRuleIds[i]);
    }
    return "rule-" + std::to_string(rule);
}

std::string input_type_name(uint64_t type) {
    if (type >= 1 && type <= kInputTypes.size()) return std::string(kInputTypes[type - 1]);
    return "type-" + std::to_string(type);
}

std::optional<uint64_t> parse_rule(std::string_view name) {
    // A number is taken as the rule value itself, not as an index, and is not checked against the
    // table: "8" means the same as "sql-injection", and "3" carries the first two rules at once.
    if (auto n = parse_number(name)) return n;
    for (std::size_t i = 0; i < kRuleIds.size(); ++i) {
        if (lower(name) == kRuleIds[i]) return uint64_t{1} << i;
    }
    return std::nullopt;
}

std::optional<uint64_t> parse_input_type(std::string_view name) {
    if (auto n = parse_number(name)) return n;
    for (std::size_t i = 0; i < kInputTypes.size(); ++i) {
        if (lower(name) == lower(kInputTypes[i])) return i + 1;
    }
    return std::nullopt;
}

uint64_t parse_rules_mask(std::string_view list) {
    if (lower(list) == "all") return TESSARYN_ALL_RULES;
    uint64_t mask = 0;
    std::size_t start = 0;
    // With <= an empty item after a trailing comma is still visited, so "8," is refused as an
    // unknown rule, as is an empty list. "1,sql-injection" gives 1 | 8 = 9.
    while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        const std::string_view item = list.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        auto rule = parse_rule(item);
        if (!rule) throw UsageError{"unknown rule: '" + std::string(item) + "'"};
        mask |= *rule;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return mask;
}

std::vector<std::string> rule_ids() {
    return {kRuleIds.begin(), kRuleIds.end()};
}

std::vector<std::string> input_type_names() {
    return {kInputTypes.begin(), kInputTypes.end()};
}

std::optional<uint32_t> parse_db(std::string_view name) {
    static constexpr std::pair<std::string_view, uint32_t> kDbs[] = {
        {"db2", TESSARYN_DB_DB2},
        {"mysql", TESSARYN_DB_MYSQL},
        {"oracle", TESSARYN_DB_ORACLE},
        {"postgres", TESSARYN_DB_POSTGRES},
        {"postgresql", TESSARYN_DB_POSTGRES},
        {"sqlite", TESSARYN_DB_SQLITE},
        {"sqlserver", TESSARYN_DB_SQLSERVER},
        {"mssql", TESSARYN_DB_SQLSERVER},
        {"unknown", TESSARYN_DB_UNKNOWN}};
    if (auto n = parse_number(name)) return static_cast<uint32_t>(*n);
    for (const auto& [db, value] : kDbs) {
        if (lower(name) == db) return value;
    }
    return std::nullopt;
}

// Takes ownership of the array: everything is copied into the verdicts before the array is freed,
// so the caller must not touch or free it afterwards.
std::vector<Verdict> take_results(CEvalResult* results, uint64_t count) {
    std::vector<Verdict> verdicts;
    for (uint64_t i = 0; i < count; ++i) {
        const CEvalResult& r = results[i];
        Verdict v{static_cast<uint64_t>(r.rule_type), r.input_type, r.score, {}};
        std::size_t at = 0;
        // The matches buffer holds NUL-terminated ids back to back, and an empty id ends the list.
        // For "12\0" "7\0" "\0" the offset goes 0, 3, 5 and stops there, with two ids read.
        while (at < sizeof r.matches && r.matches[at] != 0) {
            std::string id(reinterpret_cast<const char*>(r.matches + at));
            at += id.size() + 1;
            v.matches.push_back(std::move(id));
        }
        verdicts.push_back(std::move(v));
    }
    free_eval_result(results);
    return verdicts;
}

// Asks for the lengths first and sizes the buffers from them. The stack text is fetched because
// the call fills both buffers, and is then dropped.
std::string last_error() {
    const int32_t m = last_error_message_length();
    if (m <= 0) return {};
    const int32_t s = last_error_stack_length();
    std::string message(static_cast<std::size_t>(m), '\0');
    // At least one byte, so the call gets a real buffer even when there is no stack text.
    std::string stack(static_cast<std::size_t>(s > 0 ? s : 1), '\0');
    const int32_t n = last_error_message(message.data(), m, stack.data(), s > 0 ? s : 1);
    if (n <= 0) return {};
    message.resize(static_cast<std::size_t>(n));
    return message;
}

// Reads messages until the reported length is no longer positive, so it depends on reading an
// error also removing it.
void clear_last_error() {
    while (last_error_message_length() > 0) last_error();
}

std::string format_score(double score) {
    // Shortest text that reads back as the same double; whole numbers without a fraction.
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, score);
    return ec == std::errc() ? std::string(buf, end) : std::to_string(score);
}

namespace {
std::string wrap(bool on, const char* code, std::string_view s) {
    if (!on) return std::string(s);
    return std::string("\x1b[") + code + "m" + std::string(s) + "\x1b[0m";
}
}  // namespace

std::string Style::red(std::string_view s) const {
    return wrap(colour, "31", s);
}
std::string Style::yellow(std::string_view s) const {
    return wrap(colour, "33", s);
}
std::string Style::green(std::string_view s) const {
    return wrap(colour, "32", s);
}
std::string Style::bold(std::string_view s) const {
    return wrap(colour, "1", s);
}

std::string display(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the < 0x20 test;
        // the cast keeps UTF-8 text out of the escapes.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

std::string read_source(const std::string& path) {
    std::ostringstream text;
    if (path == "-") {
        text << std::cin.rdbuf();
        return text.str();
    }
    std::error_code ec;
    // An ifstream may open a directory without complaint, so this is tested first. The error code
    // only keeps is_directory from throwing: for a missing path it returns false, and the open
    // below reports the reason.
    if (std::filesystem::is_directory(path, ec)) throw InputError{"is a directory"};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError{std::string("cannot read: ") + std::strerror(errno)};
    text << in.rdbuf();
    if (in.bad()) throw InputError{std::string("cannot read: ") + std::strerror(errno)};
    return text.str();
}

// Colour needs human output, a terminal on standard output, and NO_COLOR unset or empty.
Output::Output(std::string command, bool json) : command_(std::move(command)), json_(json) {
    const char* no_colour = std::getenv("NO_COLOR");
    style_.colour =
        !json && ::isatty(STDOUT_FILENO) == 1 && (no_colour == nullptr || *no_colour == '\0');
}

Record Output::record(std::string_view type) const {
    Record r;
    r["type"] = type;
    r["command"] = command_;
    return r;
}

void Output::write(const Record& record) {
    // Labels and file names may hold bytes that are not UTF-8; JSON text must be.
    std::cout << record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << '\n';
}

// Can be called several times for one command; an empty list writes nothing and leaves the status
// alone. JSON records carry the place and the raw label and value, while human lines use only the
// indent and leave the value out.
void Output::findings(const std::vector<Finding>& found, const Place* place,
                      std::string_view indent) {
    if (!found.empty()) found_ = true;
    if (json_) {
        for (const Finding& f : found) {
            Record r = record("finding");
            if (place != nullptr) {
                r["source"] = place->source;
                if (place->request != 0) r["request"] = place->request;
            }
            r["label"] = f.label;
            r["value"] = f.value;
            r["input_type"] = input_type_name(f.verdict.input_type);
            r["rule"] = rule_id(f.verdict.rule);
            r["score"] = f.verdict.score;
            r["matches"] = f.verdict.matches;
            r["repaired"] = f.repaired;
            write(r);
        }
        return;
    }
    std::size_t width = 0;
    // Measured on the escaped label, since that is what gets printed; with the raw length, the
    // padding below could go below zero and wrap around.
    for (const Finding& f : found) width = std::max(width, display(f.label).size());
    for (const Finding& f : found) {
        std::string ids;
        for (const auto& id : f.verdict.matches) ids += (ids.empty() ? "" : ",") + id;
        const std::string label = display(f.label);
        const std::string score = format_score(f.verdict.score);
        std::cout << indent << label << std::string(width - label.size() + 2, ' ')
                  << style_.bold(rule_id(f.verdict.rule)) << '\t'
                  << input_type_name(f.verdict.input_type) << '\t'
                  << (f.verdict.score >= 90 ? style_.red(score) : style_.yellow(score)) << '\t'
                  << (ids.empty() ? "-" : ids) << (f.repaired ? "\trepaired" : "") << '\n';
    }
}

// Marks the command as failed for good, but does not stop it: the caller decides whether to go on
// with other inputs.
void Output::error(const std::optional<std::string>& source, const std::string& message,
                   std::size_t request) {
    failed_ = true;
    if (json_) {
        Record r = record("error");
        if (source) r["source"] = *source;
        if (request != 0) r["request"] = request;
        r["message"] = message;
        write(r);
        return;
    }
    // Findings already written have to appear before the error when both streams go to the same
    // terminal.
    std::cout.flush();
    std::cerr << "tessaryn " << command_ << ": " << (source ? display(*source) + ": " : "")
              << message << '\n';
}

int Output::status() const {
    // A failure outranks findings, because the answer is then incomplete.
    if (failed_) return kError;
    return found_ ? kFindings : kClean;
}

}  // namespace cli
