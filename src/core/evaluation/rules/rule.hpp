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

// Every class bit but ALNUM: a byte other than an ASCII letter or digit.
inline constexpr std::uint32_t NOT_ALNUM = 0xFFFF & ~std::uint32_t{ALNUM};

// One condition on an input's traits: met when the input holds one of `chars` or a byte of one
// of the `classes` bits (ANY_INPUT among them: met by every input, the empty one included).
struct TraitsClause {
    AsciiSet chars{};
    std::uint32_t classes = ANY_INPUT;

    constexpr bool met_by(const InputTraits& traits) const {
        const auto input_classes = static_cast<std::uint32_t>(traits.classes | ANY_INPUT);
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

// A gate as the rule loop tests it, on InputTraits::gate_bits: each clause one AND, the length
// one comparison. It admits exactly the inputs the RuleGate it was made from admits.
struct GateTest {
    std::size_t min_len = 0;
    std::size_t span = std::numeric_limits<std::size_t>::max();  // sizes min_len..min_len + span
    std::uint64_t need = ANY_INPUT;
    std::uint64_t also = ANY_INPUT;

    bool admits(std::size_t size, std::uint64_t gate_bits) const {
        return size - min_len <= span && (gate_bits & need) != 0 && (gate_bits & also) != 0;
    }
};

// `gate` with its character sets turned into their bits of gate_bits.
GateTest gate_test(const RuleGate& gate);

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
