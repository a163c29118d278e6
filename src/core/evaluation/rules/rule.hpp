// The interface every detection rule implements. Rule objects hold only their constant facts
// (which rule, which input types); everything a rule needs at evaluation time lives in its
// configuration slot.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/agent_config/definitions.hpp"
#include "core/agent_config/rule_config.hpp"
#include "core/evaluation/match_engine/pattern.hpp"
#include "core/evaluation/rules/input_traits.hpp"
#include "core/evaluation/vocabulary.hpp"

namespace vorelin::evaluation::rules {

// What a rule declares about itself, once: which rule it is (its slot in the configuration and
// the registry follow from the value) and the input types it looks at.
struct RuleFacts {
    RuleType type;
    InputTypeSet input_types;
};

class Rule {
public:
    explicit constexpr Rule(const RuleFacts& facts) : facts_(facts) {}
    constexpr virtual ~Rule() = default;

    // Builds the rule's configuration (compiled patterns and tables); called once per process.
    virtual RuleConfig init() const = 0;
    // The rule's slot in the configuration, 0 to 9.
    constexpr std::uint8_t get_index() const {
        return agent_config::definitions::rule_index(facts_.type);
    }
    constexpr bool applies_to_input_type(InputType type) const {
        return facts_.input_types.contains(type);
    }
    virtual bool implements_worth_watching() const { return false; }
    virtual bool is_worth_watching(const RuleConfig&, std::string_view, const InputTraits&) const {
        return false;
    }
    // Nothing for "no match"; otherwise the findings in the order the rule found them.
    virtual std::optional<Findings> get_matches(const RuleConfig&, std::string_view,
                                                const InputTraits&) const {
        return std::nullopt;
    }
    virtual double score(std::span<const Finding> findings) const {
        return findings.empty() ? 0.0 : 90.0;
    }

    constexpr RuleType rule_type() const { return facts_.type; }

private:
    RuleFacts facts_;
};

}  // namespace vorelin::evaluation::rules
