/*
 * Turns one text into a list of rule verdicts. A rules mask and input type select a PreparedRules
 * from a process-wide cache, which is filled on first use and shared by threads without a lock.
 * check_input then hands those rules and the text's traits to the shared rule loop, which calls
 * back into SingleValueReporter for each rule's outcome. The reporter appends worth-watching and
 * matched verdicts to the caller's list and only logs the rest.
 */
#include "core/evaluation/input_analysis/input.hpp"

#include <fmt/format.h>

#include <memory>

#include "core/agent_config/logging.hpp"
#include "core/evaluation/input_analysis/rule_loop.hpp"

namespace vorelin::evaluation::input_analysis::input {

using agent_config::definitions::input_type_name;
using agent_config::definitions::rule_id;
using agent_config::logging::Level;
using agent_config::logging::level_enabled;
using agent_config::logging::log_value;

// The ids are stored as views, so the characters behind them must outlive the returned list.
FindingIds finding_ids(const Findings& findings) {
    FindingIds ids;
    ids.reserve(findings.size());
    for (const auto& f : findings) ids.push_back(f.id);
    return ids;
}

void add_result(std::vector<RuleResult>& results, RuleResult&& result) {
    constexpr std::size_t FIRST_ROOM = 4;
    // Zero capacity means nothing was ever allocated, so room a caller has reserved is left alone.
    if (results.capacity() == 0) results.reserve(FIRST_ROOM);
    results.push_back(std::move(result));
}

std::string join_ids(const Findings& findings) {
    std::string out;
    for (const auto& f : findings) {
        if (!out.empty()) out += ',';
        out += f.id;
    }
    return out;
}

std::string format_score(double score) {
    return fmt::format("{}", score);
}

namespace {

// Where the verdicts of a single value go (the result list) and its log lines.
struct SingleValueReporter {
    std::string_view input;
    InputType type;
    std::vector<RuleResult>& results;

    void worth_watching(RuleType rule, bool worth) {
        // The loop reports the pre-check's outcome either way; a negative one leaves neither a
        // result nor a log line.
        if (!worth) return;
        add_result(results, RuleResult{{}, 10.0, rule, type});
        LOG_DEBUG(TARGET, "{} - evaluated '{}'. score: 10. prefer_worth_watching: true. input: {}",
                  rule_id(rule), input_type_name(type), log_value(input, type));
    }

    void no_match(RuleType rule) {
        LOG_TRACE(TARGET, "{} - evaluated '{}'. score: 0. prefer_worth_watching: false. input: {}",
                  rule_id(rule), input_type_name(type), log_value(input, type));
    }

    void matched(RuleType rule, const Findings& findings, double score) {
        add_result(results, RuleResult{finding_ids(findings), score, rule, type});
        // Checked once up front so that the id list and score text are not built when Debug is
        // off.
        if (level_enabled(Level::Debug)) {
            LOG_DEBUG(TARGET, "input: {}, {}", log_value(input, type), join_ids(findings));
            LOG_DEBUG(
                TARGET, "{} - evaluated '{}'. score: {}. prefer_worth_watching: false. input: {}",
                rule_id(rule), input_type_name(type), format_score(score), log_value(input, type));
        }
    }
};

}  // namespace

PreparedRules::PreparedRules(const RuleList& rules, InputType type) : type_(type) {
    const auto& config = agent_config::definitions::config();
    for (RuleType rule_type : rules) {
        const rules::Rule* rule = rules::get_input_rule(rule_type);
        // A rule type without an input rule is dropped here, so all() can be shorter than the rule
        // list.
        if (rule == nullptr) continue;
        const Entry entry{rule_type,
                          rule,
                          &config.get_rule_config(rule->get_index()),
                          rule->applies_to_input_type(type),
                          rule->implements_worth_watching(),
                          rules::gate_test(rule->match_gate()),
                          rules::gate_test(rule->worth_gate())};
        // Nothing checks the bound: the list must hold at most RULE_COUNT rules.
        all_[all_size_++] = entry;
        if (entry.applies) applicable_[applicable_size_++] = entry;
    }
}

namespace detail {

std::atomic<const PreparedRules*>
    prepared_cache[(agent_config::definitions::MAX_RULES_MASK + 1) * PREPARED_TYPES];

const PreparedRules& prepare_rules(std::uint64_t rules_mask, InputType type) {
    // Row per mask, column per type: mask 3 with type value 2 gives 3 * 15 + 2 = 47. A type value
    // of 15 or more would land in another mask's row.
    auto& slot = prepared_cache[rules_mask * PREPARED_TYPES + static_cast<std::size_t>(type)];
    if (const PreparedRules* ready = slot.load(std::memory_order_acquire)) return *ready;
    auto built = std::make_unique<const PreparedRules>(
        *agent_config::definitions::rules_from_mask(rules_mask), type);
    const PreparedRules* expected = nullptr;
    // On success the slot owns the object, hence release(). On failure the exchange writes the
    // winner's pointer into `expected`, and `built` frees the losing copy on return.
    if (slot.compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel)) {
        return *built.release();
    }
    return *expected;  // another thread was first
}

}  // namespace detail

void check_input(const rules::InputTraits& traits, const PreparedRules& rules,
                 bool prefer_worth_watching, std::vector<RuleResult>& results) {
    SingleValueReporter out{traits.text, rules.type(), results};
    // With no header name and no repeated answers passed, each applicable rule goes straight to
    // its pre-check or matching.
    rule_loop::run_rule_loop<rule_loop::callers::SINGLE_VALUE>(
        rules, {.value = traits.text, .type = rules.type(), .header_name = {}}, traits,
        prefer_worth_watching, out);
}

std::vector<RuleResult> check_input(std::string_view input, const PreparedRules& rules,
                                    bool prefer_worth_watching) {
    std::vector<RuleResult> results;
    check_input(rules::get_input_traits(input, rules.type()), rules, prefer_worth_watching,
                results);
    return results;
}

}  // namespace vorelin::evaluation::input_analysis::input
