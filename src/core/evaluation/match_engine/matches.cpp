#include "core/evaluation/match_engine/matches.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <string>

#include "core/error.hpp"
#include "platform/literal_sets.hpp"
#include "platform/regex.hpp"
#include "platform/regex_literals.hpp"

namespace vorelin::evaluation::match_engine {

namespace {

using platform::literal_sets::LiteralSets;

// Gives each pattern whose required literals could be read its clauses in a shared automaton
// (one bit per clause; a new automaton when a pattern's clauses no longer fit in one).
void attach_literal_sets(std::span<const ProtoRegex> definitions, std::vector<Pattern>& patterns) {
    std::vector<std::vector<std::string>> sets;
    std::vector<std::pair<std::size_t, std::uint64_t>> owners;  // pattern, its bits
    const auto flush = [&] {
        if (sets.empty()) return;
        const auto automaton = std::make_shared<const LiteralSets>(sets);
        for (const auto& [pattern, bits] : owners) {
            patterns[pattern].literal_sets = automaton;
            patterns[pattern].literal_bits = bits;
        }
        sets.clear();
        owners.clear();
    };
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        auto clauses = platform::regex::required_literals(definitions[i].regex);
        if (!clauses) continue;
        if (sets.size() + clauses->size() > LiteralSets::MAX_SETS) flush();
        std::uint64_t bits = 0;
        for (auto& clause : *clauses) {
            bits |= std::uint64_t{1} << sets.size();
            sets.push_back(std::move(clause));
        }
        owners.emplace_back(i, bits);
    }
    flush();
}

// A table with an expression RE2 cannot read fails when it is converted, as it did while every
// expression was compiled up front. Adding the expression as written to a set only parses it (a
// set compiles when asked to), which finds every syntax error at a small part of the cost of
// compiling; the rewritten form is compiled when first searched.
void check_syntax(const ProtoRegex& d) {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_log_errors(false);
    RE2::Set parsed(options, RE2::UNANCHORED);
    std::string error;
    if (parsed.Add(d.regex, &error) < 0) {
        fail("pattern " + std::string(d.id) + " does not compile: " + error);
    }
}

}  // namespace

LazyRegex::LazyRegex(std::string_view id, std::string_view pattern)
    : state_(std::make_shared<State>()) {
    state_->id = id;
    state_->pattern = pattern;
}

const re2::RE2& LazyRegex::compile() const {
    State& state = *state_;
    const std::lock_guard<std::mutex> lock(state.compiling);
    if (const re2::RE2* ready = state.ready.load(std::memory_order_relaxed)) return *ready;
    try {
        state.compiled = platform::regex::compile(state.pattern);
    } catch (const platform::regex::CompileError& e) {
        fail("pattern " + std::string(state.id) + " does not compile: " + e.what());
    }
    state.ready.store(state.compiled.get(), std::memory_order_release);
    return *state.compiled;
}

std::vector<Pattern> convert_proto_regexes(std::span<const ProtoRegex> definitions) {
    std::vector<Pattern> patterns;
    patterns.reserve(definitions.size());
    for (const ProtoRegex& d : definitions) {
        check_syntax(d);
        patterns.push_back(Pattern{d.id, LazyRegex(d.id, d.regex), d.min_len, d.required_all,
                                   d.required_any, d.excluded_input_types, d.kind, nullptr, 0});
    }
    attach_literal_sets(definitions, patterns);
    return patterns;
}

namespace matches {
namespace {

using platform::literal_sets::LiteralSets;

// A Referer value is a HeaderValue too: a pattern that excludes either does not look at it.
bool excluded(const Pattern& p, std::uint8_t input_type) {
    using agent_config::definitions::InputType;
    using agent_config::definitions::REFERER_VALUE;
    constexpr auto kHeaderValue = static_cast<std::uint8_t>(InputType::HeaderValue);
    for (std::uint8_t t : p.excluded_input_types) {
        if (input_type == REFERER_VALUE ? (t == REFERER_VALUE || t == kHeaderValue)
                                        : t == input_type) {
            return true;
        }
    }
    return false;
}

bool present(const rules::InputTraits& traits, char32_t c) {
    return c < 128 && traits.present[c];
}

// Whether required literals can be trusted for `text`: not when it holds a character that
// case-insensitive matching folds onto an ASCII letter.
bool literals_usable(std::string_view text, const rules::InputTraits& traits) {
    return !traits.has_class(rules::NON_ASCII) || !platform::regex::folds_onto_ascii(text);
}

bool preconditions_hold(const Pattern& p, std::string_view input,
                        const rules::InputTraits& traits) {
    if (input.size() < p.min_len) return false;
    if (excluded(p, traits.input_type)) return false;
    for (char32_t c : p.required_all) {
        if (!present(traits, c)) return false;
    }
    if (p.required_any) {
        const auto& any = *p.required_any;
        if (std::none_of(any.begin(), any.end(), [&](char32_t c) { return present(traits, c); })) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<Findings> get_matches(std::span<const Pattern> patterns, std::string_view input,
                                    const rules::InputTraits& traits) {
    Findings findings;
    // Whether the required literals may be trusted for this input: not when it holds a character
    // that case-insensitive matching folds onto an ASCII letter (looked at once, when first
    // needed; the traits may describe a longer input than this one, which only means looking).
    int usable = -1;
    const LiteralSets* screened = nullptr;  // the automaton whose answer `present` holds
    std::uint64_t present = 0;
    for (const Pattern& p : patterns) {
        if (!preconditions_hold(p, input, traits)) continue;
        if (p.literal_sets) {
            if (usable < 0) usable = literals_usable(input, traits);
            if (usable == 1) {
                if (p.literal_sets.get() != screened) {
                    screened = p.literal_sets.get();
                    present = screened->occurring(input);
                }
                if ((present & p.literal_bits) != p.literal_bits) continue;
            }
        }
        if (platform::regex::search(*p.regex, input)) findings.push_back(Finding{p.id, p.kind});
    }
    if (findings.empty()) return std::nullopt;
    return findings;
}

bool may_match_within(std::span<const Pattern> patterns, std::string_view text,
                      const rules::InputTraits& traits) {
    const LiteralSets* screened = nullptr;
    std::uint64_t present = 0;
    for (const Pattern& p : patterns) {
        if (!p.literal_sets) return true;
        if (p.literal_sets.get() != screened) {
            screened = p.literal_sets.get();
            present = screened->occurring(text);
        }
        if ((present & p.literal_bits) == p.literal_bits) return true;
    }
    return patterns.empty() ? false : !literals_usable(text, traits);
}

}  // namespace matches
}  // namespace vorelin::evaluation::match_engine
