// The interface every detection rule implements. Rule objects are stateless; everything a rule
// needs at evaluation time lives in its configuration slot.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/agent_config/definitions.hpp"
#include "core/evaluation/match_engine/pattern.hpp"
#include "core/evaluation/rules/input_traits.hpp"

namespace vorelin::evaluation::rules {

using agent_config::definitions::InputType;
using agent_config::definitions::RuleConfig;
using agent_config::definitions::RuleType;
using match_engine::Finding;
using match_engine::Findings;

class Rule {
public:
    virtual ~Rule() = default;

    // Builds the rule's configuration (compiled patterns and tables); called once per process.
    virtual RuleConfig init() const = 0;
    // The rule's slot in the configuration, 0 to 9.
    virtual std::uint8_t get_index() const = 0;
    virtual bool applies_to_input_type(InputType type) const = 0;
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

    RuleType rule_type() const { return static_cast<RuleType>(1u << get_index()); }
};

}  // namespace vorelin::evaluation::rules
