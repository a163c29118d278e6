#include "core/evaluation/match_engine/matches.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <string>

#include "core/error.hpp"
#include "platform/aho_corasick.hpp"
#include "platform/regex.hpp"
#include "platform/regex_literals.hpp"

namespace vorelin::evaluation::match_engine {

std::vector<Pattern> convert_proto_regexes(std::span<const ProtoRegex> definitions) {
    std::vector<Pattern> patterns;
    patterns.reserve(definitions.size());
    for (const ProtoRegex& d : definitions) {
        std::shared_ptr<const re2::RE2> regex;
        try {
            regex = platform::regex::compile(d.regex);
        } catch (const platform::regex::CompileError& e) {
            fail("pattern " + std::string(d.id) + " does not compile: " + e.what());
        }
        std::shared_ptr<const platform::aho_corasick::AhoCorasick> literals;
        if (const auto texts = platform::regex::required_literals(d.regex)) {
            literals = std::make_shared<const platform::aho_corasick::AhoCorasick>(
                *texts, platform::aho_corasick::MatchKind::Standard, true);
        }
        patterns.push_back(Pattern{d.id, std::move(regex), d.min_len, d.required_all,
                                   d.required_any, d.excluded_input_types, d.kind,
                                   std::move(literals)});
    }
    return patterns;
}

namespace matches {
namespace {

bool excluded(const Pattern& p, std::uint8_t input_type) {
    for (std::uint8_t t : p.excluded_input_types) {
        if (input_type == 0 ? (t == 0 || t == 4) : t == input_type) return true;
    }
    return false;
}

bool present(const rules::InputTraits& traits, char32_t c) {
    return c < 128 && traits.present[c];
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
    int literals_usable = -1;
    for (const Pattern& p : patterns) {
        if (!preconditions_hold(p, input, traits)) continue;
        if (p.required_literals) {
            if (literals_usable < 0) {
                literals_usable = !traits.has_class(rules::NON_ASCII) ||
                                  !platform::regex::folds_onto_ascii(input);
            }
            if (literals_usable == 1 && !p.required_literals->is_match(input)) continue;
        }
        if (platform::regex::search(*p.regex, input)) findings.push_back(Finding{p.id, p.kind});
    }
    if (findings.empty()) return std::nullopt;
    return findings;
}

}  // namespace matches
}  // namespace vorelin::evaluation::match_engine
