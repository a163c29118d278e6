// The SqlInjection rule: judges one untrusted value on its own. The full match looks only at
// short windows after the characters with which an injection breaks out of a literal; the
// worth-watching pre-check is a cheap heuristic over the whole value.
#pragma once

#include <string_view>
#include <vector>

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules::sql_injection {

// Characters a window holds after each break-out point.
inline constexpr std::size_t WINDOW_CHARS = 64;
// Normalised windows shorter than this (bytes) are not matched.
inline constexpr std::size_t MIN_WINDOW_LEN = 4;
// Inputs shorter than this (bytes) never match.
inline constexpr std::size_t MIN_INPUT_LEN = 3;

// The windows of `input`, in order, before normalisation: each starts right after the first
// character of a CHAIN_CHARS match and holds up to WINDOW_CHARS characters.
std::vector<std::string_view> windows(std::string_view input);

// The pattern table (sql_injection_patterns.cpp); findings come out in this order.
std::vector<match_engine::ProtoRegex> pattern_definitions();

inline constexpr RuleFacts FACTS = {
    .type = RuleType::SqlInjection,
    .input_types = input_types::FREE_TEXT.without({InputType::RawBody}),
    // Every window starts at one of these characters (a digit before ";" included).
    .match_gate = {.min_len = MIN_INPUT_LEN,
                   .need = {.chars = AsciiSet::of("'\"@+.);"), .classes = 0}},
    .worth_gate = {.min_len = 3, .need = NOT_PLAIN_ALNUM},
};

class SqlInjection final : public Rule {
public:
    RuleConfig init() const override;
    constexpr SqlInjection() : Rule(FACTS) {}
    bool implements_worth_watching() const override { return true; }
    bool is_worth_watching(const RuleConfig& config, std::string_view input,
                           const InputTraits& traits) const override;
    std::optional<Findings> get_matches(const RuleConfig& config, std::string_view input,
                                        const InputTraits& traits) const override;
    double score(std::span<const Finding> findings) const override;
};

}  // namespace vorelin::evaluation::rules::sql_injection
