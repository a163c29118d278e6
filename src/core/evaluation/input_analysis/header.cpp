/*
 * Judges one header by joining a shared rule loop to a reporter that turns each outcome into a
 * verdict, a log line or both. check_header returns early when the safe-header step says so;
 * otherwise it fetches the prepared rules, computes the traits and runs the loop. The verdict list
 * belongs to check_header and is filled only through the reporter, which holds a reference to it.
 */
#include "core/evaluation/input_analysis/header.hpp"

#include "core/agent_config/logging.hpp"
#include "core/evaluation/input_analysis/rule_loop.hpp"
#include "platform/ascii.hpp"

namespace vorelin::evaluation::input_analysis::header {
using agent_config::definitions::rule_id;
using agent_config::logging::cut_input;
using agent_config::logging::log_value;
using input::RuleResult;

namespace {

constexpr InputType kType = InputType::HeaderValue;

// Where the verdicts of one header go (the result list) and its log lines.
struct HeaderReporter {
    // Views of the caller's bytes, not copies: they must stay valid for as long as the reporter is
    // used.
    std::string_view name;
    std::string_view value;
    std::vector<RuleResult>& results;

    void safe_header() {
        LOG_TRACE(TARGET, "check_header - is safe: true. name: '{}'. value: {}", cut_input(name),
                  log_value(value, kType, name));
    }

    // A negative answer adds no verdict but still writes its line with score 0. A positive one has
    // an empty id list, because this pre-check hands over no findings.
    void worth_watching(RuleType rule, bool worth) {
        if (worth) input::add_result(results, RuleResult{{}, 10.0, rule, kType});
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
        input::add_result(results, RuleResult{input::finding_ids(findings), score, rule, kType});
        LOG_DEBUG(TARGET,
                  "{} - Evaluated 'HeaderValue'. score: {}. prefer_worth_watching: false. name: "
                  "'{}'. value: {}",
                  rule_id(rule), input::format_score(score), cut_input(name),
                  log_value(value, kType, name));
    }

    // Empties the whole list, so it has to run before bot_found; called after it, the bot verdict
    // would be lost too.
    void discard_verdicts() { results.clear(); }

    // However many bots are passed, they make one verdict of 90: two findings give a single result
    // with two ids, in the order given.
    void bot_found(std::span<const Finding> bots) {
        input::FindingIds ids;
        for (const Finding& bot : bots) ids.push_back(bot.id);
        input::add_result(results, RuleResult{std::move(ids), 90.0, RuleType::BotBlocker, kType});
        LOG_DEBUG(TARGET,
                  "{} - Evaluated 'HeaderValue' for bad bot. score: 90. name: '{}'. value: {}",
                  rule_id(RuleType::BotBlocker), cut_input(name), log_value(value, kType, name));
    }

    void no_bot() {
        LOG_TRACE(TARGET,
                  "{} - Evaluated 'HeaderValue' for bad bot. score: 0. name: '{}'. value: {}",
                  rule_id(RuleType::BotBlocker), cut_input(name), log_value(value, kType, name));
    }
};

}  // namespace

std::vector<RuleResult> check_header(std::string_view name, std::string_view value,
                                     std::uint64_t rules_mask, bool prefer_worth_watching) {
    constexpr rule_loop::CallerPolicy kPolicy = rule_loop::callers::HEADER;
    const rule_loop::LoopInput in{.value = value, .type = kType, .header_name = name};
    std::vector<RuleResult> results;
    HeaderReporter out{name, value, results};
    // Comes before the rule lookup and the traits, so a safe header pays for neither. The list is
    // still empty here, as safe_header only logs.
    if (rule_loop::safe_before_rules<kPolicy>(in, out)) return results;
    const input::PreparedRules& rules = input::prepared_rules(rules_mask, kType);
    const rules::InputTraits traits = rules::get_input_traits(value, kType, name);
    rule_loop::run_rule_loop<kPolicy>(rules, in, traits, prefer_worth_watching, out);
    return results;
}

}  // namespace vorelin::evaluation::input_analysis::header
