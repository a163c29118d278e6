#include "core/evaluation/rules/sql_injection/sql_injection.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
const re2::RE2& decimal_digit() {
    static const auto re = platform::regex::compile(R"re(\d)re");
    return *re;
}

bool is_decimal_digit(std::string_view character) {
    return re2::RE2::FullMatch(character, decimal_digit());
}

// A break-out point, as the expression (['"@+]|\.\.|\)\)+|\d;) matches it: a quote, "@" or "+",
// "..", two or more ")", a digit before ";". At one position only one of them can begin, so the
// first position where one matches, searching from some point, gives the leftmost match, and ")"
// runs are taken whole.
struct BreakOut {
    std::size_t start = 0;
    std::size_t length = 0;
    // Bytes of the match's first character: 1, or the length of a multi-byte digit.
    std::size_t first_len = 1;
};

// Whether a break-out begins at `pos` (fills `out` when it does).
bool break_out_at(std::string_view input, std::size_t pos, BreakOut& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(input.data());
    const std::size_t n = input.size();
    const unsigned char b = s[pos];
    std::size_t length = 0;
    std::size_t first_len = 1;
    switch (b) {
        case '\'':
        case '"':
        case '@':
        case '+':
            length = 1;
            break;
        case '.':
            if (pos + 1 < n && s[pos + 1] == '.') length = 2;
            break;
        case ')':
            if (pos + 1 < n && s[pos + 1] == ')') {
                std::size_t end = pos + 2;
                while (end < n && s[end] == ')') ++end;
                length = end - pos;
            }
            break;
        default:
            if (b >= '0' && b <= '9') {
                if (pos + 1 < n && s[pos + 1] == ';') length = 2;
            } else if (b >= 0xC0) {  // a multi-byte character: a digit of another script?
                // The length its lead byte announces (the text may end inside it).
                first_len = platform::utf8::length_from_lead(b);
                if (pos + first_len < n && s[pos + first_len] == ';' &&
                    is_decimal_digit(input.substr(pos, first_len))) {
                    length = first_len + 1;
                }
            }
            break;
    }
    if (length == 0) return false;
    out = {pos, length, first_len};
    return true;
}

#if defined(__SSE2__)
// The positions among the sixteen bytes at `p` where a break-out may begin (bit i: p[i]); reads
// p[0..16]. Exact but for multi-byte characters, whose first bytes are all flagged (whether one
// is a digit before ";" is left to break_out_at).
unsigned candidates_at(const unsigned char* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));  // the byte after
    const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i single =
        _mm_or_si128(_mm_or_si128(is(x, '\''), is(x, '"')), _mm_or_si128(is(x, '@'), is(x, '+')));
    const __m128i pair =
        _mm_or_si128(_mm_and_si128(is(x, '.'), is(y, '.')), _mm_and_si128(is(x, ')'), is(y, ')')));
    // '0'..'9' moved to the bottom of the signed range: the ten smallest signed bytes.
    const __m128i digit =
        _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - '0'))),
                       _mm_set1_epi8(static_cast<char>(0x80 + 10)));
    const __m128i digit_semicolon = _mm_and_si128(digit, is(y, ';'));
    const __m128i lead = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(static_cast<char>(0xC0))), x);
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(single, pair), _mm_or_si128(digit_semicolon, lead))));
}
#endif

// The break-outs of one text, found in order: each search after the first starts past the start
// of the break-out the one before found.
class BreakOuts {
public:
    explicit BreakOuts(std::string_view input) : input_(input) {}

    // The next break-out at or after `pos`.
    bool next(std::size_t pos, BreakOut& out);

private:
    std::string_view input_;
#if defined(__SSE2__)
    // Sixteen bytes at a time: read in place while a byte follows the block, the last block
    // from a copy padded with zero bytes (which start nothing and continue nothing, like the
    // end of the text). The candidates of the current block that were not tried yet serve the
    // next search too when it starts inside the block.
    const unsigned char* block_ = nullptr;  // the current block, in the input or in `tail_`
    std::size_t base_ = 0;                  // its offset in the input
    unsigned bits_ = 0;                     // its candidates not tried yet
    alignas(16) unsigned char tail_[32];
#endif
};

#if defined(__SSE2__)
bool BreakOuts::next(std::size_t pos, BreakOut& out) {
    const std::size_t n = input_.size();
    std::size_t base = base_;
    const unsigned char* block = block_;
    unsigned bits = bits_;
    bool load = block == nullptr || pos >= base + 16;
    if (load) {
        base = pos;
        block = reinterpret_cast<const unsigned char*>(input_.data()) + pos;
    } else {
        bits &= ~0u << (pos - base);
    }
    bool found = false;
    for (;;) {
        if (load) {
            if (n - base <= 16 && block != tail_) {
                std::memset(tail_, 0, sizeof tail_);
                std::memcpy(tail_, input_.data() + base, n - base);
                block = tail_;
            }
            bits = candidates_at(block);
        }
        for (; bits != 0; bits &= bits - 1) {
            if (break_out_at(input_, base + std::countr_zero(bits), out)) {
                found = true;
                break;
            }
        }
        if (found || n - base <= 16) break;
        base += 16;
        block += 16;
        load = true;
    }
    base_ = base;
    block_ = block;
    bits_ = bits;
    return found;
}
#else
bool BreakOuts::next(std::size_t pos, BreakOut& out) {
    // The bytes where one can begin: a quote, "@", "+", ".", ")", an ASCII digit or the first
    // byte of a multi-byte character; the others are passed over four at a time.
    static constexpr std::array<bool, 256> first = [] {
        std::array<bool, 256> first{};
        for (const char c : std::string_view("'\"@+.)0123456789")) {
            first[static_cast<unsigned char>(c)] = true;
        }
        for (unsigned b = 0xC0; b < 256; ++b) first[b] = true;
        return first;
    }();
    const auto* s = reinterpret_cast<const unsigned char*>(input_.data());
    const std::size_t n = input_.size();
    for (; pos < n; ++pos) {
        while (n - pos >= 4 &&
               !(first[s[pos]] | first[s[pos + 1]] | first[s[pos + 2]] | first[s[pos + 3]])) {
            pos += 4;
        }
        while (pos < n && !first[s[pos]]) ++pos;
        if (pos == n) break;
        if (break_out_at(input_, pos, out)) return true;
    }
    return false;
}
#endif

// Only ASCII letters and digits: nothing an injection could be made of.
bool alnum_only(const InputTraits& traits) {
    return (traits.classes & ~ALNUM) == 0;
}

// Calls `on_window(window)` for each window in order until it returns true. `ascii`: the input
// holds ASCII characters only (a character is then a byte).
template <class OnWindow>
void for_each_window(std::string_view input, bool ascii, OnWindow&& on_window) {
    std::size_t pos = 0;
    BreakOuts break_outs(input);
    BreakOut match;
    while (pos < input.size() && break_outs.next(pos, match)) {
        pos = match.start + match.length;  // the next search resumes after this match, no overlap
        // The window starts after the match's first character: right after a quote, "@" or
        // "+", at the second character of "..", "))" or digit-";". The digit may be a
        // multi-byte one; stepping a whole character keeps the window on a boundary.
        const std::string_view rest = input.substr(match.start + match.first_len);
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
    (void)decimal_digit();
    worth_watching::prepare();
    const std::vector<ProtoRegex> definitions = pattern_definitions();
    // An attack's windows usually leave several expressions after the literals: they are
    // searched together.
    return SqlInjectionConfig{
        pattern_literals::compile(definitions, pattern_literals::Table::SqlInjection,
                                  match_engine::SearchedTogether::Yes),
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
