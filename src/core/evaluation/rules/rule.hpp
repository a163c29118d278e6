// The interface every detection rule implements. Rule objects hold only their constant facts
// (which rule, which input types); everything a rule needs at evaluation time lives in its
// configuration slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "core/agent_config/definitions.hpp"
#include "core/agent_config/rule_config.hpp"
#include "core/evaluation/match_engine/pattern.hpp"
#include "core/evaluation/rules/input_traits.hpp"
#include "core/evaluation/vocabulary.hpp"

namespace vorelin::evaluation::rules {

// A class bit that no byte sets and every input has in a gate's eyes: a clause that names it is
// met by any input, the empty one included.
inline constexpr std::uint32_t ANY_INPUT = 0x10000;
// Every class bit but ALNUM: a byte other than an ASCII letter or digit.
inline constexpr std::uint32_t NOT_ALNUM = 0xFFFF & ~std::uint32_t{ALNUM};

// One condition on an input's traits: met when the input holds one of `chars` or a byte of one
// of the `classes` bits.
struct TraitsClause {
    AsciiSet chars{};
    std::uint32_t classes = ANY_INPUT;

    constexpr bool met_by(const InputTraits& traits) const {
        const std::uint32_t input_classes = traits.classes | ANY_INPUT;
        return ((traits.present.low() & chars.low()) | (traits.present.high() & chars.high()) |
                (input_classes & classes)) != 0;
    }
};

// Letters and digits alone: no pattern-based rule can match.
inline constexpr TraitsClause NOT_PLAIN_ALNUM{.classes = NOT_ALNUM};

// What an input must have for a rule to answer anything but "no" (no match, or not worth
// watching): a length in [min_len, max_len] and both clauses met. It states, as data, the exits
// the rule itself takes from the traits before any real work, so that the rule loop answers an
// input that fails them without calling the rule; the rule's answer is the same either way.
struct RuleGate {
    std::size_t min_len = 0;
    std::size_t max_len = std::numeric_limits<std::size_t>::max();
    TraitsClause need{};
    TraitsClause also{};

    constexpr bool admits(std::size_t size, const InputTraits& traits) const {
        return size >= min_len && size <= max_len && clauses_met_by(traits);
    }
    // The character conditions alone: what a rule tests before it looks at its slot (the
    // minimum length it keeps in the slot is tested after).
    constexpr bool clauses_met_by(const InputTraits& traits) const {
        return need.met_by(traits) && also.met_by(traits);
    }
};

// A rule that never answers anything but "no" through this path.
inline constexpr RuleGate NEVER{.need = {.classes = 0}};

// What a rule declares about itself, once: which rule it is (its slot in the configuration and
// the registry follow from the value), the input types it looks at, and what an input needs for
// get_matches (`match_gate`) and, for a rule that implements it, is_worth_watching (`worth_gate`)
// to answer anything but "no".
struct RuleFacts {
    RuleType type;
    InputTypeSet input_types;
    RuleGate match_gate{};
    RuleGate worth_gate{};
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
    constexpr const RuleGate& match_gate() const { return facts_.match_gate; }
    constexpr const RuleGate& worth_gate() const { return facts_.worth_gate; }

private:
    RuleFacts facts_;
};

}  // namespace vorelin::evaluation::rules
