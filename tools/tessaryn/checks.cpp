// sql, cmd, chain, dangerous-path, file-path and method: the sink and semantic checks.
#include <charconv>
#include <iostream>

#include "cli.hpp"

namespace cli {
namespace {

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// The text as one display line (control characters shown as '.'), one column per character.
std::string display_line(std::string_view text) {
    std::string out;
    for (unsigned char c : text) out += (c < 0x20 || c == 0x7F) ? '.' : static_cast<char>(c);
    return out;
}

struct Span {
    uint32_t start = 0;
    uint32_t length = 0;
};

uint32_t parse_u32(const std::string& s, const char* what) {
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) {
        throw UsageError{std::string("bad ") + what + ": '" + s + "'"};
    }
    return v;
}

// --input SUBSTRING (first occurrence in text) or --span START:LEN, in characters.
Span input_span(const std::string& text, const std::string* input, const std::string* span) {
    if ((input == nullptr) == (span == nullptr)) {
        throw UsageError{"give exactly one of --input SUBSTRING or --span START:LEN"};
    }
    if (input != nullptr) {
        const std::size_t at = text.find(*input);
        if (at == std::string::npos || input->empty()) {
            throw UsageError{"the input '" + *input + "' does not occur in the text"};
        }
        return Span{static_cast<uint32_t>(char_count(std::string_view(text).substr(0, at))),
                    static_cast<uint32_t>(char_count(*input))};
    }
    const std::size_t colon = span->find(':');
    if (colon == std::string::npos) throw UsageError{"--span wants START:LEN"};
    return Span{parse_u32(span->substr(0, colon), "span start"),
                parse_u32(span->substr(colon + 1), "span length")};
}

struct SinkArgs {
    std::string text;
    std::string db = "unknown";
    Span span;
};

SinkArgs parse_sink_args(const std::vector<std::string>& args, const char* text_option,
                         bool with_db, std::string_view usage) {
    SinkArgs out;
    std::string input, span;
    bool have_text = false, have_input = false, have_span = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i + 1 == args.size()) throw UsageError{"unexpected '" + a + "'\n" + std::string(usage)};
        const std::string& v = args[++i];
        if (a == text_option) {
            out.text = v;
            have_text = true;
        } else if (with_db && a == "--db") {
            out.db = v;
        } else if (a == "--input") {
            input = v;
            have_input = true;
        } else if (a == "--span") {
            span = v;
            have_span = true;
        } else {
            throw UsageError{"unknown option " + a + "\n" + std::string(usage)};
        }
    }
    if (!have_text) throw UsageError{std::string(text_option) + " is required\n" + std::string(usage)};
    out.span = input_span(out.text, have_input ? &input : nullptr, have_span ? &span : nullptr);
    return out;
}

// The verdict of a sink check, with the text and markers: '~' under the input, '^' where it
// breaks out of its token.
template <class Record>
int report_sink(const std::string& text, const Span& span, const Record* record) {
    const Style style = stdout_style();
    const std::size_t n = char_count(text);
    std::string marks(std::max<std::size_t>(n, span.start + span.length) + 1, ' ');
    for (std::size_t i = span.start; i < std::size_t{span.start} + span.length && i < marks.size(); ++i) {
        marks[i] = '~';
    }
    if (record != nullptr && record->boundary_overrun_index < marks.size()) {
        marks[record->boundary_overrun_index] = '^';
    }
    while (!marks.empty() && marks.back() == ' ') marks.pop_back();
    std::cout << display_line(text) << '\n' << marks << '\n';
    if (record == nullptr) {
        std::cout << style.green("input stays inside its token") << '\n';
        return kClean;
    }
    std::cout << style.red("input breaks out of its token") << ": input " << record->start_index
              << ".." << record->end_index << ", token boundary at "
              << record->boundary_overrun_index << " (token began at "
              << record->input_boundary_index << ")\n";
    free_check_query_sink_result(const_cast<Record*>(record));
    return kFindings;
}

std::string single_text(const std::vector<std::string>& args, std::string_view usage) {
    if (args.size() != 1) throw UsageError{"expected one argument\n" + std::string(usage)};
    return args[0];
}

void library_failure() { throw UsageError{last_error()}; }

}  // namespace

int run_sql(const std::vector<std::string>& args) {
    constexpr std::string_view usage =
        "usage: tessaryn sql [--db NAME] --query TEXT (--input SUBSTRING | --span START:LEN)\n"
        "Does the input placed in the query break out of the token it was placed in?\n"
        "  --db NAME   db2, mysql, oracle, postgres, sqlite, sqlserver or unknown (default)\n"
        "Positions are characters.\n";
    if (wants_help(args, usage)) return kClean;
    const SinkArgs a = parse_sink_args(args, "--query", true, usage);
    const auto db = parse_db(a.db);
    if (!db) throw UsageError{"unknown database '" + a.db + "'"};
    SqliSinkResult* record = nullptr;
    if (check_sql_injection_query(a.span.start, a.span.length, *db, a.text.c_str(), &record) != 0) {
        library_failure();
    }
    return report_sink(a.text, a.span, record);
}

int run_cmd(const std::vector<std::string>& args) {
    constexpr std::string_view usage =
        "usage: tessaryn cmd --command TEXT (--input SUBSTRING | --span START:LEN)\n"
        "Does the input placed in the command line break out of its token (bash or Windows)?\n";
    if (wants_help(args, usage)) return kClean;
    const SinkArgs a = parse_sink_args(args, "--command", false, usage);
    CmdiSinkResult* record = nullptr;
    if (check_cmd_injection_query(a.span.start, a.span.length, a.text.c_str(), &record) != 0) {
        library_failure();
    }
    return report_sink(a.text, a.span, record);
}

int run_chain(const std::vector<std::string>& args) {
    constexpr std::string_view usage =
        "usage: tessaryn chain TEXT\nPrints the character index where TEXT chains another "
        "command, or 'none'.\n";
    if (wants_help(args, usage)) return kClean;
    const std::string text = single_text(args, usage);
    while (last_error_message_length() > 0) last_error();
    const int64_t index = get_index_of_chained_command(text.c_str());
    if (index < 0) {
        const std::string error = last_error();
        if (!error.empty()) throw UsageError{error};
        std::cout << "none\n";
        return kClean;
    }
    std::cout << display_line(text) << '\n'
              << std::string(static_cast<std::size_t>(index), ' ') << "^\n"
              << "chained command at " << index << '\n';
    return kFindings;
}

namespace {
// A boolean check: the library reports failure as false, so the last error tells them apart.
template <class Check>
int boolean_check(Check&& check, const char* yes, const char* no) {
    while (last_error_message_length() > 0) last_error();
    const bool answer = check();
    if (!answer) {
        const std::string error = last_error();
        if (!error.empty()) throw UsageError{error};
    }
    const Style style = stdout_style();
    std::cout << (answer ? style.red(yes) : style.green(no)) << '\n';
    return answer ? kFindings : kClean;
}
}  // namespace

int run_dangerous_path(const std::vector<std::string>& args) {
    constexpr std::string_view usage =
        "usage: tessaryn dangerous-path TEXT\nDoes the command line name a dangerous path?\n";
    if (wants_help(args, usage)) return kClean;
    const std::string text = single_text(args, usage);
    return boolean_check([&] { return does_command_contain_dangerous_path(text.c_str()); },
                         "dangerous path", "no dangerous path");
}

int run_file_path(const std::vector<std::string>& args) {
    constexpr std::string_view usage =
        "usage: tessaryn file-path [--custom-code] PATH\n"
        "Does the path try to bypass file-access checks?\n";
    if (wants_help(args, usage)) return kClean;
    bool custom = false;
    std::vector<std::string> rest;
    for (const auto& a : args) {
        if (a == "--custom-code") {
            custom = true;
        } else {
            rest.push_back(a);
        }
    }
    const std::string path = single_text(rest, usage);
    return boolean_check([&] { return does_file_path_bypass_security(path.c_str(), custom); },
                         "bypasses file security", "safe path");
}

int run_method(const std::vector<std::string>& args) {
    constexpr std::string_view usage =
        "usage: tessaryn method NAME\nIs the method outside the known HTTP and WebDAV methods?\n";
    if (wants_help(args, usage)) return kClean;
    const std::string method = single_text(args, usage);
    return boolean_check([&] { return is_method_tampering(method.c_str()); }, "method tampering",
                         "known method");
}

}  // namespace cli
