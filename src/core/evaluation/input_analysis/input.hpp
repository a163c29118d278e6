// Evaluation of one input against a list of rules: the one rule loop that every entry point
// (single values, bodies, headers, batches) runs, with a small policy for what differs.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_config/configuration.hpp"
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

// A rule resolved once for many inputs (the grouped batch looks its rules up once per call).
struct ResolvedRule {
    RuleType type = RuleType::InvalidRule;
    const rules::Rule* rule = nullptr;
};

// The loop accepts either a RuleList (looked up per input) or a sequence of ResolvedRule.
inline RuleType rule_type_of(RuleType rule) {
    return rule;
}
inline RuleType rule_type_of(const ResolvedRule& entry) {
    return entry.type;
}
inline const rules::Rule* rule_of(RuleType rule) {
    return rules::get_input_rule(rule);
}
inline const rules::Rule* rule_of(const ResolvedRule& entry) {
    return entry.rule;
}

// A rule's answer for an input, kept so that the same input met again in one request is answered
// without running the rule again (the batches: many vector elements may point at one string).
struct RememberedVerdict {
    enum class Kind : std::uint8_t { NotWorthWatching, WorthWatching, NoMatch, Matched };
    Kind kind = Kind::NoMatch;
    const Findings* findings = nullptr;  // Matched only
    double score = 0.0;                  // Matched only
};

namespace loop_hooks {
// Optional policy hooks, called only when the policy declares them.
template <class P>
concept BeginRule = requires(P& p, RuleType r) {
    p.begin_rule(r);
};
template <class P>
concept NotApplicable = requires(P& p, RuleType r) {
    p.not_applicable(r);
};
template <class P>
concept EndRule = requires(P& p, RuleType r) {
    p.end_rule(r);
};
// A policy that remembers verdicts: asked before the rule runs, told what the rule answered.
template <class P>
concept RemembersVerdicts = requires(P& p, RuleType r, const RememberedVerdict& v) {
    { p.remembered(r) } -> std::same_as<std::optional<RememberedVerdict>>;
    p.remember(r, v);
};
}  // namespace loop_hooks

// One rule on one input, after the applies/slot checks: the policy's treatment, then the
// worth-watching pre-check or full matching. Inlined into every loop that runs it: it is the
// innermost step of every evaluation.
template <class Policy>
[[gnu::always_inline]] inline Step run_rule_step(const rules::Rule& rule, RuleType rule_type,
                                                 const RuleConfig& slot, std::string_view value,
                                                 const rules::InputTraits& traits,
                                                 bool prefer_worth_watching, Policy& policy) {
    const Step step = policy.before_rule(rule, rule_type, slot);
    if (step != Step::Run) return step;
    using Kind = RememberedVerdict::Kind;
    if constexpr (loop_hooks::RemembersVerdicts<Policy>) {
        if (const std::optional<RememberedVerdict> known = policy.remembered(rule_type)) {
            // The same policy calls, log lines and results as when the rule ran.
            switch (known->kind) {
                case Kind::NotWorthWatching:
                case Kind::WorthWatching:
                    policy.worth_watching(rule_type, known->kind == Kind::WorthWatching);
                    break;
                case Kind::NoMatch:
                    policy.no_match(rule_type);
                    break;
                case Kind::Matched:
                    policy.matched(rule_type, *known->findings, known->score);
                    break;
            }
            return Step::NextRule;
        }
    }
    if (prefer_worth_watching && rule.implements_worth_watching()) {
        const bool worth = rule.is_worth_watching(slot, value, traits);
        if constexpr (loop_hooks::RemembersVerdicts<Policy>) {
            policy.remember(rule_type, {worth ? Kind::WorthWatching : Kind::NotWorthWatching});
        }
        policy.worth_watching(rule_type, worth);
        return Step::NextRule;
    }
    auto findings = rule.get_matches(slot, value, traits);
    if (!findings) {
        if constexpr (loop_hooks::RemembersVerdicts<Policy>) policy.remember(rule_type, {});
        policy.no_match(rule_type);
    } else {
        const double score = rule.score(*findings);
        if constexpr (loop_hooks::RemembersVerdicts<Policy>) {
            policy.remember(rule_type, {Kind::Matched, &*findings, score});
        }
        policy.matched(rule_type, *findings, score);
    }
    return Step::NextRule;
}

// The per-input rule loop. A Policy provides:
//   Step before_rule(const rules::Rule&, RuleType, const RuleConfig& slot)
//       -- header treatment and the like, after the applies/slot checks;
//   void worth_watching(RuleType, bool worth_watching)
//       -- the verdict of the pre-check when prefer_worth_watching took it;
//   void no_match(RuleType);
//   void matched(RuleType, const Findings&, double score);
//   static constexpr bool kSlotBeforeApplies -- check the slot even for rules that do not apply.
// and optionally (timings):
//   void begin_rule(RuleType)      -- before the applicability test;
//   void not_applicable(RuleType)  -- the rule does not apply to the input type;
//   void end_rule(RuleType)        -- after the rule's step for an applicable rule;
// and optionally (inputs repeated within one request):
//   std::optional<RememberedVerdict> remembered(RuleType) -- an earlier answer, replayed instead
//                                                         of running the rule;
//   void remember(RuleType, const RememberedVerdict&)     -- the answer the rule just gave.
template <class Policy, class Rules>
void run_rule_loop(const Rules& rules, std::string_view value, const rules::InputTraits& traits,
                   InputType type, bool prefer_worth_watching, Policy& policy) {
    const auto& config = agent_config::definitions::config();
    for (const auto& entry : rules) {
        const RuleType rule_type = rule_type_of(entry);
        const rules::Rule* rule = rule_of(entry);
        if (rule == nullptr) continue;
        if constexpr (loop_hooks::BeginRule<Policy>) policy.begin_rule(rule_type);
        const RuleConfig* slot = nullptr;
        if constexpr (Policy::kSlotBeforeApplies) slot = &config.get_rule_config(rule->get_index());
        if (!rule->applies_to_input_type(type)) {
            if constexpr (loop_hooks::NotApplicable<Policy>) policy.not_applicable(rule_type);
            continue;
        }
        if constexpr (!Policy::kSlotBeforeApplies) {
            slot = &config.get_rule_config(rule->get_index());
        }
        const Step step =
            run_rule_step(*rule, rule_type, *slot, value, traits, prefer_worth_watching, policy);
        if constexpr (loop_hooks::EndRule<Policy>) policy.end_rule(rule_type);
        if (step == Step::StopLoop) return;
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

// The rules of a list that apply to one input type, each with its configuration slot: looked up
// once for the many inputs of that type in one body rather than for every input.
struct PreparedRule {
    RuleType type = RuleType::InvalidRule;
    const rules::Rule* rule = nullptr;
    const RuleConfig* slot = nullptr;
};

class PreparedRules {
public:
    PreparedRules(const RuleList& rules, InputType type);

    InputType type() const { return type_; }
    const PreparedRule* begin() const { return entries_.data(); }
    const PreparedRule* end() const { return entries_.data() + size_; }

private:
    std::array<PreparedRule, agent_config::definitions::RULE_COUNT> entries_{};
    std::size_t size_ = 0;
    InputType type_;
};

// check_input with the rules prepared for the input's type: the same verdicts and log lines.
std::vector<RuleResult> check_input(std::string_view input, const PreparedRules& rules,
                                    bool prefer_worth_watching);

// The prepared rules of a valid rules mask (1..1023) and input type, built on first use and kept
// for the life of the process: a host evaluates its values with a handful of masks and types.
const PreparedRules& prepared_rules(std::uint64_t rules_mask, InputType type);

}  // namespace vorelin::evaluation::input_analysis::input
