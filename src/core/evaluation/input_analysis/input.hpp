// Evaluation of one input against a list of rules: the one rule loop that every entry point
// (single values, bodies, headers, batches) runs, with a small policy for what differs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/agent_config/definitions.hpp"
#include "core/evaluation/rules/input_traits.hpp"
#include "core/evaluation/rules/rules.hpp"

namespace vorelin::evaluation::input_analysis::input {

using agent_config::definitions::InputType;
using agent_config::definitions::RuleConfig;
using agent_config::definitions::RuleList;
using agent_config::definitions::RuleType;
using match_engine::Findings;

inline constexpr std::string_view TARGET = "vorelin::evaluation::input_analysis::input";

// One rule's verdict on one input.
struct RuleResult {
    std::vector<std::string_view> matches;  // ids of the matched patterns, in the rule's order
    double score = 0.0;
    RuleType rule = RuleType::InvalidRule;
    InputType input_type = InputType::FirstInvalid;  // as passed in, never the Referer 0
};

// What the policy's before_rule tells the loop.
enum class Step { Run, NextRule, StopLoop };

// The per-input rule loop. A Policy provides:
//   Step before_rule(const rules::Rule&, RuleType, const RuleConfig& slot)
//       -- header treatment and the like, after the applies/slot checks;
//   void worth_watching(RuleType, bool worth_watching)
//       -- the verdict of the pre-check when prefer_worth_watching took it;
//   void no_match(RuleType);
//   void matched(RuleType, const Findings&, double score);
//   static constexpr bool kSlotBeforeApplies -- check the slot even for rules that do not apply.
template <class Policy>
void run_rule_loop(const RuleList& rules, std::string_view value,
                   const rules::InputTraits& traits, InputType type, bool prefer_worth_watching,
                   Policy& policy) {
    const auto& config = agent_config::definitions::config();
    for (RuleType rule_type : rules) {
        const rules::Rule* rule = rules::get_input_rule(rule_type);
        if (rule == nullptr) continue;
        const RuleConfig* slot = nullptr;
        if constexpr (Policy::kSlotBeforeApplies) slot = &config.get_rule_config(rule->get_index());
        if (!rule->applies_to_input_type(type)) continue;
        if constexpr (!Policy::kSlotBeforeApplies) {
            slot = &config.get_rule_config(rule->get_index());
        }
        const Step step = policy.before_rule(*rule, rule_type, *slot);
        if (step == Step::NextRule) continue;
        if (step == Step::StopLoop) return;
        if (prefer_worth_watching && rule->implements_worth_watching()) {
            policy.worth_watching(rule_type, rule->is_worth_watching(*slot, value, traits));
            continue;
        }
        auto findings = rule->get_matches(*slot, value, traits);
        if (!findings) {
            policy.no_match(rule_type);
            continue;
        }
        policy.matched(rule_type, *findings, rule->score(*findings));
    }
}

// The matched ids of findings, in order.
std::vector<std::string_view> finding_ids(const Findings& findings);

// The ids joined with "," (for log lines).
std::string join_ids(const Findings& findings);

// A score in shortest round-trip form, without a fractional part when whole (90.0 -> "90").
std::string format_score(double score);

// Evaluates one input against the rules, in order; a rule with nothing to say adds nothing.
std::vector<RuleResult> check_input(std::string_view input, InputType type, const RuleList& rules,
                                    bool prefer_worth_watching);

}  // namespace vorelin::evaluation::input_analysis::input
