#include "core/evaluation/input_analysis/batch_grouped.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/agent_config/logging.hpp"
#include "core/evaluation/input_analysis/batch_verify.hpp"
#include "core/evaluation/input_analysis/input.hpp"
#include "core/evaluation/input_analysis/rule_loop.hpp"

namespace vorelin::evaluation::input_analysis::batch_grouped {

namespace fbs = vorelin_flatbuffers_batch;

using agent_config::definitions::input_type_from;
using agent_config::definitions::input_type_name;
using agent_config::definitions::rule_id;
using agent_config::definitions::rules_from_mask;
using agent_config::logging::Level;
using agent_config::logging::level_enabled;
using agent_config::logging::log_value;
using batch::ensure_room;
using batch::TABLE_SIZE_BOUND;
using input::format_score;
using input::join_ids;

namespace {

// Where the verdicts and timings of one grouped-batch input go (straight into the builder) and its
// log lines.
class GroupedBatchReporter {
public:
    // One input: what the rule loop reads, and where its verdicts go in the response.
    struct Input {
        rule_loop::LoopInput loop;  // the value, its input type and (header groups) its name
        std::uint32_t group_index = 0;
        std::uint32_t input_index = 0;
    };

    // Keeps references to the state and the input, so both must outlive the reporter; the caller
    // builds a new one for each input, next to that input.
    GroupedBatchReporter(GroupedBatchState& state, InputType type, std::uint64_t type_code,
                         bool timing, const Input& input)
        : state_(state), type_(type), type_code_(type_code), timing_(timing), input_(input) {}

    bool times_rules() const { return timing_; }

    void timing(RuleType rule, std::int64_t duration_ns) {
        ensure_room(state_.builder, TABLE_SIZE_BOUND);
        state_.timings.push_back(
            fbs::CreateRuleTiming(state_.builder, static_cast<std::uint64_t>(rule), duration_ns));
    }

    void safe_header() {
        LOG_TRACE(TARGET, "check_header - is safe: true. name: '{}'. value: {}",
                  agent_config::logging::cut_input(*input_.loop.header_name), shown());
    }

    // A worth-watching verdict has no matched patterns: the finding gets an empty match list and
    // the fixed score 10. A negative verdict writes nothing.
    void worth_watching(RuleType rule, bool worth) {
        if (!worth) return;
        write_finding(rule, {}, 10.0);
        LOG_DEBUG(TARGET, "{} - evaluated '{}'. score: 10. prefer_worth_watching: true. input: {}",
                  rule_id(rule), input_type_name(type_), shown());
    }

    // A rule without a match leaves no finding, and the class has no base to supply an empty
    // default.
    void no_match(RuleType) {}

    void matched(RuleType rule, const Findings& findings, double score) {
        // Joining the ids builds a string that only the log uses, so the level is tested first;
        // the finding below is written at any level.
        if (level_enabled(Level::Debug)) {
            LOG_DEBUG(TARGET, "input: {}, {}", shown(), join_ids(findings));
            LOG_DEBUG(TARGET,
                      "{} - evaluated '{}'.  prefer_worth_watching: false. score: {}. input: {}",
                      rule_id(rule), input_type_name(type_), format_score(score), shown());
        }
        write_finding(rule, findings, score);
    }

    void bot_found(std::span<const Finding> bots) {
        write_finding(RuleType::BotBlocker, bots, 90.0);
        LOG_DEBUG(TARGET, "{} - evaluated 'HeaderValue' for bad bot. score: 90. input: {}",
                  rule_id(RuleType::BotBlocker), shown());
    }

    void no_bot() {
        LOG_TRACE(TARGET, "{} - evaluated '{}' for bad bot. score: 0.",
                  rule_id(RuleType::BotBlocker), shown());
    }

private:
    // The order matters: room for the strings, their vector and the table is checked first, then
    // the ids are written, then the table, since FlatBuffers cannot start a string or vector while
    // a table is open. Only the table's offset is kept, for the vector built at the end.
    void write_finding(RuleType rule, std::span<const Finding> findings, double score) {
        auto& builder = state_.builder;
        ensure_room(builder, batch::ids_size_bound(findings) + TABLE_SIZE_BOUND);
        const auto matches = batch::write_ids(builder, findings, state_.ids);
        state_.findings.push_back(
            fbs::CreateGroupedFinding(builder, type_code_, static_cast<std::uint64_t>(rule),
                                      input_.group_index, input_.input_index, matches, score));
    }

    std::string_view shown() const {
        return log_value(input_.loop.value, type_, input_.loop.header_name.value_or(""));
    }

    GroupedBatchState& state_;
    InputType type_;
    // The type as the request spelled it, echoed in each finding.
    std::uint64_t type_code_;
    bool timing_;
    const Input& input_;
};

// A view into the request, not a copy. RepeatedInputs recognises a shared string by its address,
// so copying here would hide the repeats. The string must not be null.
std::string_view text_of(const flatbuffers::String* s) {
    return {s->c_str(), s->size()};
}

// The least number of bytes a RuleTiming table and its place in the vector take: the table's
// vtable offset (4) and its stored 64-bit fields (8 each; rule_type is never 0, duration_ns is
// -1 for a rule that does not apply and may be 0, not stored, for one that does), and the 4-byte
// offset in the vector. Padding and vtables only add to it.
constexpr std::uint64_t kTimingBytesApplies = 4 + 8 + 4;
constexpr std::uint64_t kTimingBytesNotApplies = 4 + 8 + 8 + 4;

// A lower bound of the response's timings: one entry per input and rule. Groups with an input
// type the loop rejects count nothing.
std::uint64_t timings_size_bound(
    const flatbuffers::Vector<flatbuffers::Offset<fbs::InputGroup>>& groups,
    std::uint64_t rules_mask) {
    // For a group of 1000 inputs with three rules that apply and one that does not, each input
    // counts 3 * 16 + 24 = 72 bytes, the group 72000. The caller has already made sure that no
    // group lacks its inputs.
    std::uint64_t bytes = 0;
    for (const auto* group : groups) {
        const auto type = input_type_from(group->input_type());
        if (!type) continue;
        const std::uint64_t n =
            *type == InputType::HeaderValue ? group->inputs()->size() / 2 : group->inputs()->size();
        if (n == 0) continue;
        std::uint64_t per_input = 0;
        for (const input::PreparedRules::Entry& r :
             input::prepared_rules(rules_mask, *type).all()) {
            per_input += r.applies ? kTimingBytesApplies : kTimingBytesNotApplies;
        }
        bytes += n * per_input;
    }
    return bytes;
}

// RepeatedInputs::in_order for the values of the groups the loop below evaluates (those before
// the first with an input type it rejects), read straight from the request: two comparisons per
// value, on the usual request the whole of the work about repeated inputs. Kept out of line:
// inlined, it made the compiler call the rule loop from the loop over the inputs instead of
// inlining it there (about 5 % more per request).
[[gnu::noinline]] bool values_in_order(
    const flatbuffers::Vector<flatbuffers::Offset<fbs::InputGroup>>& groups) {
    batch::RepeatedInputs::StrictOrder order;
    for (const auto* group : groups) {
        const std::uint64_t code = group->input_type();
        if (!input_type_from(code)) break;
        const auto* inputs = group->inputs();
        // Header groups are pairs: their values are the odd elements (a last name without a value
        // is not an input).
        const bool pairs = code == static_cast<std::uint64_t>(InputType::HeaderValue);
        const flatbuffers::uoffset_t n = inputs->size();
        for (flatbuffers::uoffset_t k = pairs ? 1 : 0; k < n; k += pairs ? 2 : 1) {
            order.see(text_of(inputs->Get(k)));
        }
        if (!order.holds()) return false;
    }
    return order.holds();
}

}  // namespace

std::optional<batch::Response> check_with_builder(GroupedBatchState& state,
                                                  std::span<const std::uint8_t> request) {
    const batch_verify::AlignedRequest aligned(request);
    batch_verify::verify(aligned.bytes(), batch_verify::Root::GroupedInputBatch);
    const auto* batch = flatbuffers::GetRoot<fbs::GroupedInputBatch>(aligned.bytes().data());

    const bool prefer_worth_watching = (batch->eval_options() & 1) != 0;
    const bool timing = batch->timing();
    const auto* groups = batch->input_groups();
    if (groups == nullptr || groups->size() == 0) return std::nullopt;
    const std::uint64_t rules_mask = batch->rules();
    const auto rules = rules_from_mask(rules_mask);
    if (!rules) fail("Invalid rules specified");

    // Every group must carry its inputs before anything is evaluated.
    std::uint64_t input_count = 0;
    for (flatbuffers::uoffset_t g = 0; g < groups->size(); ++g) {
        const auto* inputs = groups->Get(g)->inputs();
        if (inputs == nullptr)
            fail(fmt::format("Missing required value: input_groups[{}].inputs", g));
        const bool pairs =
            groups->Get(g)->input_type() == static_cast<std::uint64_t>(InputType::HeaderValue);
        input_count += pairs ? inputs->size() / 2 : inputs->size();
    }
    if (timing) {
        // Every input gets a timing entry per rule, so the response's least size is known now:
        // a request whose response cannot fit is refused before any work is spent on it.
        if (timings_size_bound(*groups, rules_mask) > batch::MAX_RESPONSE_SIZE) {
            fail("cannot grow buffer beyond 2 gigabytes");
        }
        state.timings.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(input_count * rules->size(), MAX_TIMING_RESERVATION)));
    }

    // The inputs of the groups up to the first that the loop below rejects, in its order.
    const auto each_input = [&](auto&& add) {
        for (flatbuffers::uoffset_t g = 0; g < groups->size(); ++g) {
            const auto* group = groups->Get(g);
            const std::uint64_t code = group->input_type();
            if (!input_type_from(code)) return;
            const auto* inputs = group->inputs();
            if (code == static_cast<std::uint64_t>(InputType::HeaderValue)) {
                for (flatbuffers::uoffset_t k = 0; k < inputs->size() / 2; ++k) {
                    add(text_of(inputs->Get(2 * k + 1)), text_of(inputs->Get(2 * k)), code);
                }
            } else {
                for (flatbuffers::uoffset_t k = 0; k < inputs->size(); ++k) {
                    add(text_of(inputs->Get(k)), std::string_view(), code);
                }
            }
        }
    };
    // In the usual request no two inputs share a string, and none has a record to look up.
    const bool may_repeat = !values_in_order(*groups);
    if (may_repeat) {
        state.repeated.prepare_out_of_order(each_input);
    } else {
        state.repeated.clear();
    }
    std::size_t input_number = 0;

    for (flatbuffers::uoffset_t g = 0; g < groups->size(); ++g) {
        const auto* group = groups->Get(g);
        const std::uint64_t code = group->input_type();
        const auto type = input_type_from(code);
        if (!type) fail("invalid input type");
        const auto* inputs = group->inputs();
        const bool pairs = *type == InputType::HeaderValue;
        const flatbuffers::uoffset_t n = pairs ? inputs->size() / 2 : inputs->size();
        if (n == 0) continue;
        const input::PreparedRules& rules_of_group = input::prepared_rules(rules_mask, *type);
        // One reporter and one loop input for the group, moved from input to input: what stays
        // the same within a group is set once.
        GroupedBatchReporter::Input input;
        input.group_index = g;
        input.loop.type = *type;
        GroupedBatchReporter out(state, *type, code, timing, input);
        const rule_loop::LoopInput& in = input.loop;
        for (flatbuffers::uoffset_t k = 0; k < n; ++k) {
            if (pairs) {
                input.loop.header_name = text_of(inputs->Get(2 * k));
                input.loop.value = text_of(inputs->Get(2 * k + 1));
                input.input_index = 2 * k + 1;
            } else {
                input.loop.value = text_of(inputs->Get(k));
                input.input_index = k;
            }
            batch::InputMemo memo(state.repeated,
                                  may_repeat ? state.repeated.record(input_number) : nullptr);
            ++input_number;
            rule_loop::LazyTraits traits(in);
            rule_loop::run_rule_loop<rule_loop::callers::GROUPED_BATCH>(
                rules_of_group, in, traits, prefer_worth_watching, out, memo.answers());
            memo.mark_complete();
        }
    }

    const bool has_findings = !state.findings.empty();
    if (!has_findings && !timing) return std::nullopt;
    auto& builder = state.builder;
    ensure_room(builder, 32 + 4 * std::uint64_t{state.findings.size() + state.timings.size()} +
                             2 * TABLE_SIZE_BOUND);
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fbs::GroupedFinding>>> findings;
    if (has_findings) findings = builder.CreateVector(state.findings);
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fbs::RuleTiming>>> timings;
    if (timing) timings = builder.CreateVector(state.timings);
    builder.Finish(fbs::CreateGroupedBatchResult(builder, findings, timings));
    return batch::Response::copy_of(builder);
}

}  // namespace vorelin::evaluation::input_analysis::batch_grouped
