// The NosqlInjectionMongo rule: always-true clauses and sleep calls of Mongo queries. Its findings
// are evidence worth watching, never an attack on their own.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules::mongo {

// The pattern table; findings come out in this order.
std::span<const match_engine::ProtoRegex> pattern_definitions();

inline constexpr RuleFacts FACTS = {
    .type = RuleType::NosqlInjectionMongo,
    .input_types = input_types::FREE_TEXT,
    .match_gate = {.min_len = 7, .need = NOT_PLAIN_ALNUM},
};

class NosqlInjectionMongo final : public Rule {
public:
    RuleConfig init() const override;
    constexpr NosqlInjectionMongo() : Rule(FACTS) {}
    std::optional<Findings> get_matches(const RuleConfig& slot, std::string_view input,
                                        const InputTraits& traits) const override;
    double score(std::span<const Finding> findings) const override;
};

}  // namespace vorelin::evaluation::rules::mongo
