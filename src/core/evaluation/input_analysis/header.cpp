#include "core/evaluation/input_analysis/header.hpp"

#include "core/agent_config/logging.hpp"
#include "core/evaluation/rules/bot_blocker.hpp"
#include "core/is_safe_checkers/safe_headers.hpp"
#include "platform/ascii.hpp"

namespace vorelin::evaluation::input_analysis::header {

using agent_config::definitions::InputType;
using agent_config::definitions::rule_id;
using agent_config::definitions::RuleConfig;
using agent_config::definitions::RuleType;
using agent_config::logging::cut_input;
using agent_config::logging::log_value;
using input::RuleResult;
using input::Step;
using match_engine::Findings;

namespace {

constexpr InputType kType = InputType::HeaderValue;

// The header-specific parts of the rule loop: the User-Agent exit and the header log lines.
struct HeaderPolicy {
    static constexpr bool kSlotBeforeApplies = false;

    std::string_view name;
    std::string_view value;
    bool user_agent;
    std::vector<RuleResult>& results;
    // Set when the loop stopped at the bot blocker on a User-Agent header.
    const RuleConfig* bot_slot = nullptr;

    Step before_rule(const rules::Rule&, RuleType rule, const RuleConfig& slot) {
        if (rule != RuleType::BotBlocker || !user_agent) return Step::Run;
        bot_slot = &slot;
        return Step::StopLoop;
    }

    void worth_watching(RuleType rule, bool worth) {
        if (worth) results.push_back(RuleResult{{}, 10.0, rule, kType});
        LOG_DEBUG(TARGET,
                  "{} - Evaluated 'HeaderValue' using fast path. score: {}. name: '{}'. value: {}",
                  rule_id(rule), worth ? "10" : "0", cut_input(name),
                  log_value(value, kType, name));
    }

    void no_match(RuleType rule) {
        LOG_TRACE(TARGET,
                  "{} - Evaluated 'HeaderValue'. score: 0. prefer_worth_watching: false. name: "
                  "'{}'. value: {}",
                  rule_id(rule), cut_input(name), log_value(value, kType, name));
    }

    void matched(RuleType rule, const Findings& findings, double score) {
        results.push_back(RuleResult{input::finding_ids(findings), score, rule, kType});
        LOG_DEBUG(TARGET,
                  "{} - Evaluated 'HeaderValue'. score: {}. prefer_worth_watching: false. name: "
                  "'{}'. value: {}",
                  rule_id(rule), input::format_score(score), cut_input(name),
                  log_value(value, kType, name));
    }
};

// The User-Agent verdict: only the first signature found is reported.
std::vector<RuleResult> bot_verdict(const RuleConfig& slot, std::string_view name,
                                    std::string_view value) {
    const std::string_view rule = rule_id(RuleType::BotBlocker);
    const auto findings = rules::bot_blocker::check_for_bot(slot, value);
    if (!findings || findings->empty()) {
        LOG_TRACE(TARGET,
                  "{} - Evaluated 'HeaderValue' for bad bot. score: 0. name: '{}'. value: {}", rule,
                  cut_input(name), log_value(value, kType, name));
        return {};
    }
    LOG_DEBUG(TARGET, "{} - Evaluated 'HeaderValue' for bad bot. score: 90. name: '{}'. value: {}",
              rule, cut_input(name), log_value(value, kType, name));
    return {RuleResult{{findings->front().id}, 90.0, RuleType::BotBlocker, kType}};
}

}  // namespace

bool is_user_agent(std::string_view name) {
    return platform::ascii::equals_ignoring_case(name, "user-agent");
}

std::vector<RuleResult> check_header(std::string_view name, std::string_view value,
                                     const input::RuleList& rules, bool prefer_worth_watching) {
    if (is_safe_checkers::safe_headers::is_safe(name, value)) {
        LOG_TRACE(TARGET, "check_header - is safe: true. name: '{}'. value: {}", cut_input(name),
                  log_value(value, kType, name));
        return {};
    }
    agent_config::definitions::config();
    const rules::InputTraits traits = rules::get_input_traits(value, kType, name);
    std::vector<RuleResult> results;
    HeaderPolicy policy{name, value, is_user_agent(name), results};
    input::run_rule_loop(rules, value, traits, kType, prefer_worth_watching, policy);
    if (policy.bot_slot != nullptr) return bot_verdict(*policy.bot_slot, name, value);
    return results;
}

}  // namespace vorelin::evaluation::input_analysis::header
