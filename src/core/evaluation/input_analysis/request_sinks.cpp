/*
 * Finds where values of a request occur in a query, a command line or a page, and reports the
 * earliest occurrence that a token boundary cuts. Building a ValueIndex reduces the reading to
 * distinct patterns plus, for each, the number of the value it first came from. Each check turns
 * the finder's matches into places, tokenizes the text and lets first_hit ask about the places one
 * by one. With no place found, the tokenizing is skipped and the result is empty. SQL and command
 * places are in characters from the start, while HTML stays in bytes until a hit is known.
 */
#include "core/evaluation/input_analysis/request_sinks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "core/agent_config/logging.hpp"
#include "core/evaluation/rules/cmd_injection/bash_tokenizer.hpp"
#include "core/evaluation/rules/cmd_injection/cmd_injection.hpp"
#include "core/evaluation/rules/cmd_injection/windows_shell_tokenizer.hpp"
#include "core/evaluation/rules/reflected_xss/html_sink.hpp"
#include "core/evaluation/rules/sql_injection/second_reading.hpp"
#include "core/evaluation/rules/sql_injection/sink_check.hpp"
#include "platform/keyed_hash.hpp"
#include "platform/utf8.hpp"

namespace vorelin::evaluation::input_analysis::request_sinks {
namespace {

namespace sqli = rules::sql_injection;
namespace cmdi = rules::cmd_injection;

// A value of one character cannot hold a boundary strictly inside it.
bool may_break_out(std::string_view text) {
    // The size test comes first because text[0] needs a non-empty text. The second test refuses a
    // lone multi-byte character: "é" has 2 bytes and its lead byte announces 2, whereas "ab" has 2
    // against 1 and passes.
    return text.size() >= 2 &&
           text.size() != platform::utf8::length_from_lead(static_cast<unsigned char>(text[0]));
}

bool may_change_markup(std::string_view text) {
    static constexpr auto table = [] {
        std::array<bool, 256> t{};
        for (const unsigned char c : std::string_view("<>\"'`:&=(")) t[c] = true;
        return t;
    }();
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return table[static_cast<unsigned char>(c)]; });
}

// Fills first_value in step with the returned patterns: entry p is the reading's index of pattern
// p. The values "ab", "x", "ab", "cd" give the patterns "ab", "cd" and first_value 0, 3. The
// patterns are views, so the characters they point to must outlive them.
std::vector<std::string_view> distinct_values(const request::Reading& reading, Values which,
                                              std::vector<std::uint32_t>& first_value) {
    std::vector<std::string_view> patterns;
    platform::keyed_hash::BoundedIndex seen(reading.values.size());
    for (std::size_t i = 0; i < reading.values.size(); ++i) {
        const std::string_view text = reading.values[i].text;
        if (!may_break_out(text)) continue;
        if (which == Values::Markup && !may_change_markup(text)) continue;
        // A text the bounded index could not place may come twice: the finder keeps the first.
        const auto pattern = static_cast<std::uint32_t>(patterns.size());
        // The number handed in is the position the text takes if it is pushed just below, so
        // nothing may be appended to patterns in between. The callback compares the texts
        // themselves, since different texts can share a hash.
        if (seen.find_or_insert(platform::keyed_hash::hash(text), pattern, [&](std::uint32_t p) {
                return patterns[p] == text;
            }) == platform::keyed_hash::BoundedIndex::NONE) {
            patterns.push_back(text);
            first_value.push_back(static_cast<std::uint32_t>(i));
        }
    }
    return patterns;
}

// The places where values occur, as character spans: for each end, the longest value ending
// there (a shorter one lies inside it, so it breaks out only where the longer one does).
struct Place {
    std::uint32_t pattern;
    // Bytes as byte_places makes them, characters once places has converted them; the end is
    // exclusive.
    std::uint64_t start;
    std::uint64_t end;
};

std::vector<Place> byte_places(const ValueIndex& values, std::string_view text) {
    std::vector<Place> found;
    if (values.finder().empty()) return found;
    values.finder().each_longest(text, [&](std::uint32_t pattern, std::size_t end) {
        // The finder gives only the end, so the start is derived: a pattern of 5 bytes ending at
        // 12 starts at 7.
        found.push_back({pattern, end - values.finder().pattern_length(pattern), end});
    });
    return found;
}

std::vector<Place> places(const ValueIndex& values, std::string_view text) {
    std::vector<Place> found = byte_places(values, text);
    // In ASCII text a byte offset is already the character index, so the table is not built.
    if (found.empty() || platform::utf8::is_ascii(text)) return found;
    // Byte offsets into character indexes; values are whole UTF-8 texts, so every place starts
    // and ends on a character boundary.
    std::vector<std::uint32_t> chars_before(text.size() + 1);
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // For "aéb" the entries at bytes 0, 1, 3 and 4 are 0, 1, 2 and 3, so the value "éb" at
        // bytes 1 to 4 becomes characters 1 to 3.
        chars_before[i] = n;
        if (platform::utf8::is_char_boundary(text, i + 1)) ++n;
    }
    // The extra entry serves a place that ends with the text.
    chars_before[text.size()] = n;
    for (Place& p : found) {
        p.start = chars_before[p.start];
        p.end = chars_before[p.end];
    }
    return found;
}

// The first place (by start, then the longest) that `breakout` finds a boundary in.
template <class Breakout>
std::optional<SinkHit> first_hit(const ValueIndex& values, const std::vector<Place>& found,
                                 Breakout&& breakout) {
    std::optional<SinkHit> best;
    for (const Place& p : found) {
        // A hit does not end the loop, because a later place may start earlier or reach further.
        // With a hit at 4 to 9, a place at 4 to 12 is still asked about, but 4 to 7 and 6 to 20
        // cannot win and are skipped.
        if (best && (p.start > best->start_index ||
                     (p.start == best->start_index && p.end <= best->end_index))) {
            continue;
        }
        if (const auto b = breakout(p.start, p.end)) {
            best = SinkHit{values.value_of(p.pattern), b->start_index, b->end_index,
                           b->boundary_overrun_index, b->input_boundary_index};
        }
    }
    return best;
}

std::string describe(const std::optional<SinkHit>& hit) {
    if (!hit) return "None";
    return fmt::format(
        "Some(value {}: start_index: {}, end_index: {}, boundary_overrun_index: {}, "
        "input_boundary_index: {})",
        hit->value_index, hit->start_index, hit->end_index, hit->boundary_overrun_index,
        hit->input_boundary_index);
}

}  // namespace

// The order of the members matters: first_value_ is declared before finder_, so it is already
// constructed when distinct_values fills it here.
ValueIndex::ValueIndex(const request::Reading& reading, Values which)
    : finder_(distinct_values(reading, which, first_value_)) {}

std::optional<SinkHit> check_sql(const ValueIndex& values, std::string_view query,
                                 sqli::tokenizer::DbType db_type) {
    const std::vector<Place> found = places(values, query);
    std::optional<SinkHit> hit;
    if (!found.empty()) {
        std::vector<std::uint64_t> boundaries;
        // Only a starting capacity; a query with more boundaries makes the vector grow.
        boundaries.reserve(query.size() / 2 + 8);
        sqli::tokenizer::SqlTokenizer(query, sqli::tokenizer::make_dialect(db_type), boundaries)
            .tokenize();
        hit = first_hit(values, found, [&](std::uint64_t start, std::uint64_t end) {
            return sqli::find_breakout(boundaries, start, end);
        });
        // The second reading is consulted only when the first cuts no place, so it never replaces
        // a hit.
        if (!hit) {
            // What the database reads as several tokens where the tokenizer sees one word.
            const std::vector<std::uint64_t> more =
                sqli::second_reading::boundaries(query, db_type);
            if (!more.empty()) {
                std::vector<std::uint64_t> both;
                both.reserve(boundaries.size() + more.size());
                // set_union needs both lists ascending and keeps a shared boundary once: 3, 7 and
                // 5, 7 give 3, 5, 7.
                std::set_union(boundaries.begin(), boundaries.end(), more.begin(), more.end(),
                               std::back_inserter(both));
                hit = first_hit(values, found, [&](std::uint64_t start, std::uint64_t end) {
                    return sqli::find_breakout(both, start, end);
                });
            }
        }
    }
    // The number of places tells a query that holds no request value (0) from one whose values all
    // stay inside their tokens.
    LOG_DEBUG(TARGET, "check_request_sql_query - result: {}. places: {}. db_type: {}. sql: {}",
              describe(hit), found.size(), sqli::tokenizer::db_type_name(db_type),
              agent_config::logging::cut_input(query));
    return hit;
}

std::optional<SinkHit> check_command(const ValueIndex& values, std::string_view command) {
    const std::vector<Place> found = places(values, command);
    std::optional<SinkHit> hit;
    if (!found.empty()) {
        // As the single check: a break-out under bash rules is enough; only a command line that
        // shows none there gets the Windows rules.
        const auto bash = cmdi::bash_boundaries(command);
        hit = first_hit(values, found, [&](std::uint64_t start, std::uint64_t end) {
            return cmdi::first_breakout(bash, start, end);
        });
        // The same places are asked again with other boundaries. A bash hit stands even if the
        // Windows rules would cut an earlier place.
        if (!hit) {
            const auto windows = cmdi::windows_shell_boundaries(command);
            hit = first_hit(values, found, [&](std::uint64_t start, std::uint64_t end) {
                return cmdi::first_breakout(windows, start, end);
            });
        }
    }
    LOG_DEBUG(TARGET, "check_request_cmd_query - result: {}. places: {}. command: {}",
              describe(hit), found.size(), agent_config::logging::cut_input(command));
    return hit;
}

std::optional<SinkHit> check_html(const ValueIndex& values, std::string_view html) {
    namespace xss = rules::reflected_xss::html_sink;
    // Places stay in bytes, as the tokenizer reads: only the break-out found is counted in
    // characters.
    const std::vector<Place> found = byte_places(values, html);
    std::optional<SinkHit> hit;
    if (!found.empty()) {
        // Built once for the page, then asked about each place in byte offsets.
        const xss::HtmlReading reading(html);
        hit = first_hit(values, found, [&](std::uint64_t start, std::uint64_t end) {
            return reading.breakout(start, end);
        });
        // Converting after the choice is sound because byte order and character order agree, and
        // it costs four counts instead of a table for the page. The value_index is no position in
        // the text and stays as it is.
        if (hit && !platform::utf8::is_ascii(html)) {
            hit->start_index = xss::chars_before(html, hit->start_index);
            hit->end_index = xss::chars_before(html, hit->end_index);
            hit->boundary_overrun_index = xss::chars_before(html, hit->boundary_overrun_index);
            hit->input_boundary_index = xss::chars_before(html, hit->input_boundary_index);
        }
    }
    LOG_DEBUG(TARGET, "check_request_html_query - result: {}. places: {}. html: {}", describe(hit),
              found.size(), agent_config::logging::cut_input(html));
    return hit;
}

}  // namespace vorelin::evaluation::input_analysis::request_sinks
