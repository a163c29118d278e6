#include "core/evaluation/rules/sql_injection/sql_injection.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <string>

#include "core/evaluation/match_engine/matches.hpp"
#include "core/evaluation/rules/pattern_literals.hpp"
#include "core/evaluation/rules/sql_injection/strip.hpp"
#include "core/evaluation/rules/sql_injection/worth_watching.hpp"
#include "platform/regex.hpp"
#include "platform/utf8.hpp"

namespace vorelin::evaluation::rules::sql_injection {
namespace {

using namespace agent_config::definitions;
using match_engine::ProtoRegex;

// A decimal digit (any script), the \d of the rule tables.
bool is_decimal_digit(std::string_view character) {
    static const auto re = platform::regex::compile(R"re(\d)re");
    return re2::RE2::FullMatch(character, *re);
}

// The next break-out point at or after `pos`, as the expression (['"@+]|\.\.|\)\)+|\d;) would
// find it searching from there: a quote, "@" or "+", "..", two or more ")", a digit before ";".
// At one position only one of them can begin, so the first position where one matches gives the
// leftmost match, and ")" runs are taken whole.
// The bytes where one can begin: a quote, "@", "+", ".", ")", an ASCII digit or the first byte
// of a multi-byte character; the others are passed over four at a time.
constexpr std::array<bool, 256> BREAK_OUT_FIRST = [] {
    std::array<bool, 256> first{};
    for (const char c : std::string_view("'\"@+.)0123456789")) {
        first[static_cast<unsigned char>(c)] = true;
    }
    for (unsigned b = 0xC0; b < 256; ++b) first[b] = true;
    return first;
}();

bool next_break_out(std::string_view input, std::size_t pos, std::size_t& start,
                    std::size_t& length) {
    const auto* s = reinterpret_cast<const unsigned char*>(input.data());
    const std::size_t n = input.size();
    for (; pos < n; ++pos) {
        while (n - pos >= 4 && !(BREAK_OUT_FIRST[s[pos]] | BREAK_OUT_FIRST[s[pos + 1]] |
                                 BREAK_OUT_FIRST[s[pos + 2]] | BREAK_OUT_FIRST[s[pos + 3]])) {
            pos += 4;
        }
        while (pos < n && !BREAK_OUT_FIRST[s[pos]]) ++pos;
        if (pos == n) break;
        const unsigned char b = s[pos];
        switch (b) {
            case '\'':
            case '"':
            case '@':
            case '+':
                start = pos;
                length = 1;
                return true;
            case '.':
                if (pos + 1 < n && s[pos + 1] == '.') {
                    start = pos;
                    length = 2;
                    return true;
                }
                break;
            case ')':
                if (pos + 1 < n && s[pos + 1] == ')') {
                    std::size_t end = pos + 2;
                    while (end < n && s[end] == ')') ++end;
                    start = pos;
                    length = end - pos;
                    return true;
                }
                break;
            default:
                if (b >= '0' && b <= '9') {
                    if (pos + 1 < n && s[pos + 1] == ';') {
                        start = pos;
                        length = 2;
                        return true;
                    }
                } else if (b >= 0xC0) {  // a multi-byte character: a digit of another script?
                    std::size_t len = 0;
                    platform::utf8::decode_at(input, pos, len);
                    if (pos + len < n && s[pos + len] == ';' &&
                        is_decimal_digit(input.substr(pos, len))) {
                        start = pos;
                        length = len + 1;
                        return true;
                    }
                }
                break;
        }
    }
    return false;
}

// Only ASCII letters and digits: nothing an injection could be made of.
bool alnum_only(const InputTraits& traits) {
    return (traits.classes & ~ALNUM) == 0;
}

// Calls `on_window(window)` for each window in order until it returns true. `ascii`: the input
// holds ASCII characters only (a character is then a byte).
template <class OnWindow>
void for_each_window(std::string_view input, bool ascii, OnWindow&& on_window) {
    std::size_t pos = 0;
    std::size_t start = 0;
    std::size_t length = 0;
    while (pos < input.size() && next_break_out(input, pos, start, length)) {
        pos = start + length;  // the next search resumes after this match, no overlap
        // The window starts after the match's first character: right after a quote, "@" or
        // "+", at the second character of "..", "))" or digit-";". The digit may be a
        // multi-byte one; stepping a whole character keeps the window on a boundary.
        std::size_t first_len = 0;
        platform::utf8::decode_at(input, start, first_len);
        const std::string_view rest = input.substr(start + first_len);
        const std::size_t bytes = ascii ? std::min(rest.size(), WINDOW_CHARS)
                                        : platform::utf8::prefix_bytes(rest, WINDOW_CHARS);
        if (on_window(rest.substr(0, bytes))) return;
    }
}

}  // namespace

std::vector<std::string_view> windows(std::string_view input) {
    std::vector<std::string_view> out;
    for_each_window(input, false, [&](std::string_view w) {
        out.push_back(w);
        return false;
    });
    return out;
}

RuleConfig SqlInjection::init() const {
    const std::vector<ProtoRegex> definitions = pattern_definitions();
    return SqlInjectionConfig{
        pattern_literals::compile(definitions, pattern_literals::Table::SqlInjection),
        MIN_INPUT_LEN};
}

bool SqlInjection::is_worth_watching(const RuleConfig&, std::string_view input,
                                     const InputTraits& traits) const {
    return worth_watching::is_worth_watching(input, traits);
}

std::optional<Findings> SqlInjection::get_matches(const RuleConfig& slot, std::string_view input,
                                                  const InputTraits& traits) const {
    if (alnum_only(traits)) return std::nullopt;
    const auto& config = expect_config<SqlInjectionConfig>(slot);
    if (input.size() < config.min_len) return std::nullopt;
    // Every window starts at a quote, "@", "+", "..", "))" or a digit before ";": an input
    // without any of these characters has no window, and the search for them can be skipped.
    if (!traits.has('\'') && !traits.has('"') && !traits.has('@') && !traits.has('+') &&
        !traits.has('.') && !traits.has(')') && !traits.has(';')) {
        return std::nullopt;
    }
    // Windows are pieces of the input, which the normalisation leaves as they are unless the
    // input holds a comment opener or a separator character. Without those, patterns whose
    // required literals the whole input lacks cannot match any window.
    const bool may_normalise = (traits.has('/') && traits.has('*')) || traits.has('\x1c') ||
                               traits.has('\x1d') || traits.has('\x1e') || traits.has('\x1f');
    std::optional<Findings> findings;
    if (!may_normalise) {
        // Every window is a piece of the input: the patterns that may match one of them are
        // found once, from the input's literals (the scan other rules share) and traits.
        if (const auto candidates =
                match_engine::matches::candidates_within(config.patterns, input, traits)) {
            std::uint64_t left = *candidates;
            if (left == 0) return std::nullopt;
            const char* const input_end = input.data() + input.size();
            for_each_window(input, !traits.has_class(NON_ASCII), [&](std::string_view window) {
                if (window.size() < MIN_WINDOW_LEN) return false;
                findings = match_engine::matches::get_matches_of(config.patterns, left, window);
                if (findings) return true;
                // A window that runs to the input's end holds every later window: what matched
                // nothing there matches none of them, unless it tests anchors or boundaries.
                if (window.data() + window.size() == input_end) {
                    left = match_engine::matches::may_match_pieces(config.patterns, left);
                }
                return left == 0;
            });
            return findings;
        }
        if (!match_engine::matches::may_match_within(config.patterns, input, traits)) {
            return std::nullopt;
        }
    }

    std::string buffer;
    for_each_window(input, !traits.has_class(NON_ASCII), [&](std::string_view window) {
        // Without a comment opener or a separator in the input the normalisation changes nothing.
        const std::string_view normalised = may_normalise ? strip::strip(window, buffer) : window;
        if (normalised.size() < MIN_WINDOW_LEN) return false;
        // Lengths and expressions see the window; the character pre-conditions see the traits
        // of the whole input. An attack's window usually leaves several expressions after the
        // literals: one pass of the table's set answers for all of them.
        findings = match_engine::matches::get_matches_together(config.patterns, normalised, traits);
        return findings.has_value();
    });
    return findings;
}

double SqlInjection::score(std::span<const Finding> findings) const {
    const bool attack = std::any_of(findings.begin(), findings.end(), [](const Finding& f) {
        return f.kind == finding_kind::ATTACK;
    });
    return attack ? 90.0 : 0.0;
}

}  // namespace vorelin::evaluation::rules::sql_injection
