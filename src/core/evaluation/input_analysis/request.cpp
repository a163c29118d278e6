/*
 * Evaluates the values of a request in reading order and gathers their findings in one flat list,
 * each tagged with its value's index, with the method's verdict last. One loop input is refilled
 * for every value, and the reporter reads it by reference, so input and index must both be set
 * before the rule loop runs. A repeated value other than a header skips the loop and gets copies
 * of the findings of its first occurrence.
 */
#include "core/evaluation/input_analysis/request.hpp"

#include <optional>
#include <utility>

#include "core/agent_config/logging.hpp"
#include "core/evaluation/input_analysis/rule_loop.hpp"
#include "core/evaluation/rules/method_tampering.hpp"
#include "platform/keyed_hash.hpp"
#include "platform/small_vector.hpp"

namespace vorelin::evaluation::input_analysis::request_evaluation {

using agent_config::definitions::input_type_name;
using agent_config::definitions::rule_id;
using agent_config::logging::Level;
using agent_config::logging::level_enabled;
using agent_config::logging::log_value;
using input::finding_ids;
using input::format_score;
using input::join_ids;
using input::RuleResult;

namespace {

// Where the verdicts of one value of a request go (the finding list) and its log lines.
class RequestReporter {
public:
    // Keeps references to both arguments, so the log lines show whatever evaluate last put into
    // the input.
    RequestReporter(std::vector<RequestFinding>& findings, const rule_loop::LoopInput& in)
        : findings_(findings), in_(in) {}

    void set_index(std::uint32_t index) { index_ = index; }

    void safe_header() {
        // Reads the name without testing for it, so this may be called only while a header is
        // being evaluated; evaluate clears the name for all other kinds.
        LOG_TRACE(TARGET, "check_header - is safe: true. name: '{}'. value: {}",
                  agent_config::logging::cut_input(*in_.header_name), shown());
    }

    void worth_watching(RuleType rule, bool worth) {
        if (!worth) return;
        add(RuleResult{{}, 10.0, rule, in_.type});
        LOG_DEBUG(TARGET, "{} - evaluated '{}'. score: 10. prefer_worth_watching: true. input: {}",
                  rule_id(rule), input_type_name(in_.type), shown());
    }

    // A rule that does not match leaves neither a finding nor a log line.
    void no_match(RuleType) {}

    void matched(RuleType rule, const Findings& findings, double score) {
        add(RuleResult{finding_ids(findings), score, rule, in_.type});
        if (level_enabled(Level::Debug)) {
            LOG_DEBUG(TARGET, "input: {}, {}", shown(), join_ids(findings));
            LOG_DEBUG(TARGET,
                      "{} - evaluated '{}'.  prefer_worth_watching: false. score: {}. input: {}",
                      rule_id(rule), input_type_name(in_.type), format_score(score), shown());
        }
    }

    // Adds to what the value has already gathered: this reporter has no operation that drops
    // earlier findings.
    void bot_found(std::span<const Finding> bots) {
        RuleResult result{{}, 90.0, RuleType::BotBlocker, in_.type};
        for (const Finding& f : bots) result.matches.push_back(f.id);
        add(std::move(result));
        LOG_DEBUG(TARGET, "{} - evaluated 'HeaderValue' for bad bot. score: 90. input: {}",
                  rule_id(RuleType::BotBlocker), shown());
    }

    void no_bot() {
        LOG_TRACE(TARGET, "{} - evaluated '{}' for bad bot. score: 0.",
                  rule_id(RuleType::BotBlocker), shown());
    }

private:
    // Uses the index of the last set_index call; without a new call, findings would be filed under
    // the previous value.
    void add(RuleResult&& result) { findings_.push_back({index_, std::move(result)}); }

    std::string_view shown() const {
        return log_value(in_.value, in_.type, in_.header_name.value_or(""));
    }

    std::vector<RequestFinding>& findings_;
    const rule_loop::LoopInput& in_;
    std::uint32_t index_ = 0;
};

}  // namespace

std::vector<RequestFinding> evaluate(const request::Reading& reading, std::string_view method,
                                     std::uint64_t rules_mask, bool prefer_worth_watching) {
    std::vector<RequestFinding> findings;
    rule_loop::LoopInput in;
    RequestReporter out(findings, in);
    // A value met again (the keys of every element of a JSON array, the same word in many
    // fields) is answered as its first occurrence was: its findings are copied, the rules not
    // run again. Headers are judged with their names and are not looked up.
    struct Answered {
        // A half-open range of positions in the finding list, which stay valid when the list
        // grows. If value 0 yields two findings, its range is 0 to 2; an equal value 3 then copies
        // findings 0 and 1 and labels them 3. An empty range means the value got no finding.
        std::uint32_t begin = 0, end = 0;  // the first occurrence's findings
    };
    const std::size_t n = reading.values.size();
    platform::SmallVector<Answered, 16> answered;
    answered.reserve(n);
    for (std::size_t i = 0; i < n; ++i) answered.push_back({});
    // A small request is searched directly; a larger one through the keyed index.
    constexpr std::size_t SEARCHED = 16;
    std::optional<platform::keyed_hash::BoundedIndex> seen;
    // With 16 values the direct search makes at most 120 comparisons; 17 values already use the
    // index.
    if (n > SEARCHED) seen.emplace(n);
    for (std::size_t i = 0; i < n; ++i) {
        const request::Value& v = reading.values[i];
        const bool header = v.kind == request::Kind::HeaderValue;
        if (!header) {
            const auto index = static_cast<std::uint32_t>(i);
            const auto same = [&](std::uint32_t other) {
                const request::Value& o = reading.values[other];
                // The kind counts as well as the text, because it becomes the input type and so
                // selects the prepared rules: the same word under another kind is evaluated
                // afresh.
                return o.kind == v.kind && o.text == v.text;
            };
            std::uint32_t first = platform::keyed_hash::BoundedIndex::NONE;
            if (seen) {
                // Mixing in the kind gives equal texts of different kinds different hashes. NONE
                // leads to a normal evaluation.
                first = seen->find_or_insert(
                    platform::keyed_hash::hash(v.text) ^ static_cast<std::uint64_t>(v.kind), index,
                    same);
            } else {
                // Searches upwards and stops at the first equal value, which matters: only a first
                // occurrence has its range recorded, while a repeat's entry stays empty and would
                // yield no findings.
                for (std::uint32_t k = 0; k < index; ++k) {
                    if (reading.values[k].kind != request::Kind::HeaderValue && same(k)) {
                        first = k;
                        break;
                    }
                }
            }
            if (first != platform::keyed_hash::BoundedIndex::NONE) {
                for (std::uint32_t k = answered[first].begin; k < answered[first].end; ++k) {
                    // Copied out before the append, since push_back may move the list's storage.
                    RequestFinding copy = findings[k];
                    copy.value_index = index;
                    findings.push_back(std::move(copy));
                }
                continue;
            }
            // Set just before the loop, with the end set just after it, so the range covers
            // exactly this value's findings.
            answered[i].begin = static_cast<std::uint32_t>(findings.size());
        }
        in.value = v.text;
        // Relies on each Kind having the same number as its InputType; the two enums must be
        // changed together.
        in.type = static_cast<InputType>(v.kind);
        // The input is reused, so a name left from an earlier header would otherwise go along with
        // this value.
        in.header_name.reset();
        if (header) in.header_name = v.header_name();
        out.set_index(static_cast<std::uint32_t>(i));
        rule_loop::LazyTraits traits(in);
        rule_loop::run_rule_loop<rule_loop::callers::REQUEST>(
            input::prepared_rules(rules_mask, in.type), in, traits, prefer_worth_watching, out);
        if (!header) answered[i].end = static_cast<std::uint32_t>(findings.size());
    }
    const auto tampering = static_cast<std::uint64_t>(RuleType::MethodTampering);
    // The method is tested only when the mask asks for it and the method is not empty. Its finding
    // carries METHOD_FINDING in place of a value's index.
    if ((rules_mask & tampering) != 0 && !method.empty() &&
        rules::method_tampering::is_method_tampering(method)) {
        findings.push_back(
            {METHOD_FINDING, RuleResult{{}, 90.0, RuleType::MethodTampering, InputType::Method}});
    }
    return findings;
}

}  // namespace vorelin::evaluation::input_analysis::request_evaluation
