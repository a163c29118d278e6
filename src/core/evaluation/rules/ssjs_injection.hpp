// The SsjsInjection rule: server-side JavaScript (module loading, process access, code
// constructors, file-system and child-process calls, JSFuck).
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules::ssjs_injection {

// The pattern table; findings come out in this order.
std::span<const match_engine::ProtoRegex> pattern_definitions();

inline constexpr RuleFacts FACTS = {
    .type = RuleType::SsjsInjection,
    .input_types = input_types::FREE_TEXT,
    // Every pattern needs at least one of the characters of `need` (none of them a letter or a
    // digit). The only one that needs "_" and none of the others is SSJS-MISC, whose
    // "__filename" and "__dirname" both hold an "m": `also` asks for that "m" when "_" is all
    // there is, so names like "field_2" are turned away by the loop.
    .match_gate = {.min_len = 4,
                   .need = {.chars = AsciiSet::of(".\"['`({_!="), .classes = 0},
                   .also = {.chars = AsciiSet::of(".\"['`({!=m"), .classes = 0}},
};

class SsjsInjection final : public Rule {
public:
    RuleConfig init() const override;
    constexpr SsjsInjection() : Rule(FACTS) {}
    std::optional<Findings> get_matches(const RuleConfig& slot, std::string_view input,
                                        const InputTraits& traits) const override;
    double score(std::span<const Finding> findings) const override;
};

}  // namespace vorelin::evaluation::rules::ssjs_injection
