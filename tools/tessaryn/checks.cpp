// sql, cmd, chain, dangerous-path, file-path and method: the sink and semantic checks. Their texts
// go to the library exactly as given (a sink check is about those very characters), so a text that
// is not UTF-8 is refused with the library's message rather than repaired.
#include <charconv>
#include <iostream>

#include "cli.hpp"

namespace cli {
namespace {

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 are the ones that start a
// character: é is C3 A9 and counts once.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// The text as one display line (control characters shown as '.'), one column per character, so
// the markers below it line up.
std::string display_line(std::string_view text) {
    std::string out;
    // The replaced values are single-byte characters in UTF-8, so a multi-byte character passes
    // through whole and the column count is unchanged.
    for (unsigned char c : text) out += (c < 0x20 || c == 0x7F) ? '.' : static_cast<char>(c);
    return out;
}

// Both fields count characters, not bytes.
struct Span {
    uint32_t start = 0;
    uint32_t length = 0;
};

uint32_t parse_u32(const std::string& s, const char* what) {
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // For an unsigned value from_chars takes no sign or leading blank, and it reports empty input
    // and overflow through ec; the end check refuses leftovers such as the x in 12x.
    if (ec != std::errc() || end != s.data() + s.size())
        throw UsageError{std::string("bad ") + what + ": '" + s + "'"};
    return v;
}

// --input SUBSTRING (first occurrence in text) or --span START:LEN, in characters; a span has to
// lie inside the text, or the library would be asked about characters that are not there.
Span input_span(const SinkOptions& o, const char* what) {
    // Equal results mean that both options were given or neither was.
    if (o.input.has_value() == o.span.has_value())
        throw UsageError{"give exactly one of --input SUBSTRING or --span START:LEN"};
    const std::size_t length = char_count(o.text);
    if (o.input) {
        // find would report an empty input at 0, so it is turned into the not-found case here.
        const std::size_t at = o.input->empty() ? std::string::npos : o.text.find(*o.input);
        if (at == std::string::npos)
            throw UsageError{"the input '" + *o.input + "' does not occur in the " + what};
        // The offset is in bytes, so the text before it is counted in characters: in é=1 the input
        // 1 lies at byte 3 but starts at character 2.
        return Span{static_cast<uint32_t>(char_count(std::string_view(o.text).substr(0, at))),
                    static_cast<uint32_t>(char_count(*o.input))};
    }
    // The split is at the first colon; a second one lands in the length part, where parse_u32
    // refuses it.
    const std::size_t colon = o.span->find(':');
    if (colon == std::string::npos) throw UsageError{"--span wants START:LEN"};
    const Span span{parse_u32(o.span->substr(0, colon), "span start"),
                    parse_u32(o.span->substr(colon + 1), "span length")};
    // With a 64-bit size_t, widening keeps the sum of two large 32-bit values from wrapping to a
    // small one. A span may end exactly at the end of the text: with 5 characters 3:2 passes and
    // 3:3 does not.
    if (std::size_t{span.start} + span.length > length) {
        throw UsageError{"--span " + *o.span + " goes past the end of the " + what + " (" +
                         std::to_string(length) + " characters)"};
    }
    return span;
}

Record check_record(const Output& out, std::string_view check, const std::string& text,
                    bool found) {
    Record r = out.record("check");
    r["check"] = check;
    r["text"] = text;
    r["found"] = found;
    return r;
}

// The verdict of a sink check, with the text and markers: '~' under the input, '^' where it
// breaks out of its token.
template <class Record_>
int report_sink(Output& out, std::string_view check, const SinkOptions& o, const Span& span,
                Record_* found) {
    // A null found means the input stayed inside its token. Otherwise this function takes the
    // record over and frees it below, so the caller must not use it afterwards. The span must
    // already fit the text, since it indexes marks without a check.
    if (out.json()) {
        Record r = check_record(out, check, o.text, found != nullptr);
        if (check == "sql-breakout") r["db"] = o.db;
        r["input_start"] = span.start;
        r["input_length"] = span.length;
        if (found != nullptr) {
            r["start_index"] = found->start_index;
            r["end_index"] = found->end_index;
            r["boundary_overrun_index"] = found->boundary_overrun_index;
            r["input_boundary_index"] = found->input_boundary_index;
        }
        out.write(r);
    } else {
        // The extra column leaves room for a boundary just after the last character.
        std::string marks(char_count(o.text) + 1, ' ');
        for (std::size_t i = span.start; i < std::size_t{span.start} + span.length; ++i)
            marks[i] = '~';
        // This mark goes in last so that it shows over a '~' in the same column.
        if (found != nullptr && found->boundary_overrun_index < marks.size())
            marks[found->boundary_overrun_index] = '^';
        while (!marks.empty() && marks.back() == ' ') marks.pop_back();
        std::cout << display_line(o.text) << '\n' << marks << '\n';
        if (found == nullptr) {
            std::cout << out.style().green("input stays inside its token") << '\n';
        } else {
            std::cout << out.style().red("input breaks out of its token") << ": input "
                      << found->start_index << ".." << found->end_index << ", token boundary at "
                      << found->boundary_overrun_index << " (token began at "
                      << found->input_boundary_index << ")\n";
        }
    }
    if (found == nullptr) return out.status();
    // Freed only here, after both output forms have read the fields.
    free_check_query_sink_result(found);
    out.flag();
    return out.status();
}

// A boolean check: the library reports failure as false, so the last error tells them apart.
template <class Check>
int boolean_check(Output& out, Record r, Check&& check, const char* yes, const char* no) {
    // An error left by an earlier call would make a plain false answer look like a failure.
    clear_last_error();
    const bool answer = check();
    if (!answer) {
        const std::string error = last_error();
        if (!error.empty()) {
            out.error(std::nullopt, error);
            return out.status();
        }
    }
    if (answer) out.flag();
    if (out.json()) {
        // Replaces the false that callers put in when they built the record.
        r["found"] = answer;
        out.write(r);
    } else {
        std::cout << (answer ? out.style().red(yes) : out.style().green(no)) << '\n';
    }
    return out.status();
}

}  // namespace

int run_sql(const SinkOptions& o, Output& out) {
    const Span span = input_span(o, "query");
    const auto db = parse_db(o.db);
    if (!db) throw UsageError{"unknown database '" + o.db + "'"};
    SqliSinkResult* record = nullptr;
    // A nonzero return is a failure and ends here without a verdict. After a zero return the
    // pointer alone carries the answer, and report_sink takes it over.
    if (check_sql_injection_query(span.start, span.length, *db, o.text.c_str(), &record) != 0) {
        out.error(std::nullopt, last_error());
        return out.status();
    }
    return report_sink(out, "sql-breakout", o, span, record);
}

int run_cmd(const SinkOptions& o, Output& out) {
    const Span span = input_span(o, "command");
    CmdiSinkResult* record = nullptr;
    if (check_cmd_injection_query(span.start, span.length, o.text.c_str(), &record) != 0) {
        out.error(std::nullopt, last_error());
        return out.status();
    }
    return report_sink(out, "cmd-breakout", o, span, record);
}

int run_chain(const std::string& text, Output& out) {
    clear_last_error();
    // A negative index stands for both no chained command and a failure; a message set since the
    // clear above marks the failure.
    const int64_t index = get_index_of_chained_command(text.c_str());
    if (index < 0) {
        const std::string error = last_error();
        if (!error.empty()) {
            out.error(std::nullopt, error);
            return out.status();
        }
    } else {
        out.flag();
    }
    if (out.json()) {
        Record r = check_record(out, "chained-command", text, index >= 0);
        if (index >= 0) r["index"] = index;
        out.write(r);
    } else if (index < 0) {
        std::cout << "none\n";
    } else {
        // The index is used directly as a column, so it has to count characters, as display_line
        // does.
        std::cout << display_line(text) << '\n'
                  << std::string(static_cast<std::size_t>(index), ' ') << "^\n"
                  << "chained command at " << index << '\n';
    }
    return out.status();
}

int run_dangerous_path(const std::string& text, Output& out) {
    // The lambda captures the text by reference, which is sound because boolean_check calls it
    // before returning and does not keep it.
    return boolean_check(
        out, check_record(out, "dangerous-path", text, false),
        [&] { return does_command_contain_dangerous_path(text.c_str()); }, "dangerous path",
        "no dangerous path");
}

int run_file_path(const std::string& path, bool custom_code, Output& out) {
    Record r = check_record(out, "file-security-bypass", path, false);
    // This has to be set before the record is moved into boolean_check, which writes it out.
    r["custom_code"] = custom_code;
    return boolean_check(
        out, std::move(r),
        [&] { return does_file_path_bypass_security(path.c_str(), custom_code); },
        "bypasses file security", "safe path");
}

int run_method(const std::string& method, Output& out) {
    return boolean_check(
        out, check_record(out, "method-tampering", method, false),
        [&] { return is_method_tampering(method.c_str()); }, "method tampering", "known method");
}

}  // namespace cli
