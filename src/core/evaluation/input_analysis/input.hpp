// Evaluation of one input against the rules of a mask: the rules prepared for an input type, the
// verdict records, and single values (whose loop is in rule_loop.hpp with every other caller's).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_config/configuration.hpp"
#include "core/evaluation/rules/input_traits.hpp"
#include "core/evaluation/rules/rules.hpp"
#include "core/evaluation/vocabulary.hpp"
#include "platform/small_vector.hpp"

namespace vorelin::evaluation::input_analysis::input {

inline constexpr std::string_view TARGET = "vorelin::evaluation::input_analysis::input";

// One rule's verdict on one input.
// The ids of the patterns a rule matched, in the rule's order.
using FindingIds = platform::SmallVector<std::string_view, 2>;

struct RuleResult {
    FindingIds matches;
    double score = 0.0;
    RuleType rule = RuleType::InvalidRule;
    InputType input_type = InputType::FirstInvalid;  // as passed in, never the Referer 0
};

// A rule's answer for an input, kept so that the same input met again in one request is answered
// without running the rule again (the batches: many vector elements may point at one string).
struct RememberedVerdict {
    enum class Kind : std::uint8_t { NotWorthWatching, WorthWatching, NoMatch, Matched };
    Kind kind = Kind::NoMatch;
    const Findings* findings = nullptr;  // Matched only
    double score = 0.0;                  // Matched only
};

// The rules of a mask looked up for one input type, each with its configuration slot: done once
// per mask and type for the life of the process rather than for every input.
class PreparedRules {
public:
    struct Entry {
        RuleType type = RuleType::InvalidRule;
        const rules::Rule* rule = nullptr;
        const RuleConfig* slot = nullptr;
        bool applies = false;         // the rule looks at this input type
        bool worth_watching = false;  // the rule implements the worth-watching pre-check
        rules::GateTest match_gate;   // the rule's gates, as the loop tests them
        rules::GateTest worth_gate;
    };

    PreparedRules(const RuleList& rules, InputType type);

    InputType type() const { return type_; }
    // Every rule of the mask, in order, whether it applies or not (the grouped batch times each).
    std::span<const Entry> all() const { return {all_.data(), all_size_}; }
    // The rules that apply to the input type, in order: what the loop runs.
    std::span<const Entry> applicable() const { return {applicable_.data(), applicable_size_}; }

private:
    std::array<Entry, agent_config::definitions::RULE_COUNT> all_{};
    std::array<Entry, agent_config::definitions::RULE_COUNT> applicable_{};
    std::size_t all_size_ = 0;
    std::size_t applicable_size_ = 0;
    InputType type_;
};

namespace detail {
inline constexpr std::size_t PREPARED_TYPES = 15;
// One slot per mask and type, empty until first asked for; never freed (a few hundred bytes for
// each combination a host uses).
extern std::atomic<const PreparedRules*>
    prepared_cache[(agent_config::definitions::MAX_RULES_MASK + 1) * PREPARED_TYPES];
// Builds the slot's rules (once; a thread that loses the race takes the winner's).
const PreparedRules& prepare_rules(std::uint64_t rules_mask, InputType type);
}  // namespace detail

// The prepared rules of a valid rules mask (1..1023) and input type, built on first use and kept
// for the life of the process: a host evaluates its values with a handful of masks and types.
// Inline: after the first call it is one load on every evaluation.
inline const PreparedRules& prepared_rules(std::uint64_t rules_mask, InputType type) {
    const PreparedRules* ready =
        detail::prepared_cache[rules_mask * detail::PREPARED_TYPES + static_cast<std::size_t>(type)]
            .load(std::memory_order_acquire);
    if (ready != nullptr) [[likely]]
        return *ready;
    return detail::prepare_rules(rules_mask, type);
}

// The matched ids of findings, in order.
FindingIds finding_ids(const Findings& findings);

// Appends a verdict. The first one makes room for a few: a value that matches usually matches more
// than one rule, and growing the list one verdict at a time cost an allocation per verdict.
void add_result(std::vector<RuleResult>& results, RuleResult&& result);

// The ids joined with "," (for log lines).
std::string join_ids(const Findings& findings);

// A score in shortest round-trip form, without a fractional part when whole (90.0 -> "90").
std::string format_score(double score);

// Evaluates one input (of the prepared rules' input type) against the prepared rules, in order;
// a rule with nothing to say adds nothing. Single values and the keys and values of bodies.
std::vector<RuleResult> check_input(std::string_view input, const PreparedRules& rules,
                                    bool prefer_worth_watching);

// The same for an input already described by its traits (`traits.text` is the input, its input
// type that of the rules), appending the verdicts to `results`: a caller that has read the
// characters already (to know whether the text needs a UTF-8 check) does not read them again, and
// a body gathers the verdicts of all its texts in one list.
void check_input(const rules::InputTraits& traits, const PreparedRules& rules,
                 bool prefer_worth_watching, std::vector<RuleResult>& results);

}  // namespace vorelin::evaluation::input_analysis::input
