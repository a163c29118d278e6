#include "core/evaluation/input_analysis/batch.hpp"

#include <fmt/format.h>

#include "core/agent_config/logging.hpp"
#include "core/evaluation/input_analysis/batch_verify.hpp"
#include "core/evaluation/input_analysis/header.hpp"
#include "core/evaluation/input_analysis/input.hpp"
#include "core/evaluation/rules/bot_blocker.hpp"
#include "core/is_safe_checkers/safe_headers.hpp"

namespace vorelin::evaluation::input_analysis::batch {

namespace fbs = vorelin_flatbuffers_batch;

using agent_config::definitions::input_type_from;
using agent_config::definitions::input_type_name;
using agent_config::definitions::InputType;
using agent_config::definitions::rule_id;
using agent_config::definitions::RuleConfig;
using agent_config::definitions::rules_from_mask;
using agent_config::definitions::RuleType;
using agent_config::logging::cut_input;
using agent_config::logging::Level;
using agent_config::logging::level_enabled;
using agent_config::logging::log_value;
using input::format_score;
using input::join_ids;
using input::Step;
using match_engine::Findings;

Response Response::copy_of(const flatbuffers::FlatBufferBuilder& builder) {
    const std::size_t size = builder.GetSize();
    auto* block = static_cast<std::uint8_t*>(std::malloc(size));
    if (block == nullptr) std::abort();
    std::memcpy(block, builder.GetBufferPointer(), size);
    return Response{std::unique_ptr<std::uint8_t[], Free>(block), size};
}

void ensure_room(const flatbuffers::FlatBufferBuilder& builder, std::uint64_t extra) {
    if (std::uint64_t{builder.GetSize()} + extra > MAX_RESPONSE_SIZE) {
        fail("cannot grow buffer beyond 2 gigabytes");
    }
}

std::uint64_t ids_size_bound(const Findings& findings) {
    // Per string: length field, bytes, NUL and padding; the vector: length, offsets, padding.
    std::uint64_t bytes = 16 + 4 * std::uint64_t{findings.size()};
    for (const auto& f : findings) bytes += 8 + f.id.size();
    return bytes;
}

flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>> write_ids(
    flatbuffers::FlatBufferBuilder& builder, const Findings& findings,
    std::vector<flatbuffers::Offset<flatbuffers::String>>& scratch) {
    scratch.clear();
    for (const auto& f : findings)
        scratch.push_back(builder.CreateString(f.id.data(), f.id.size()));
    return builder.CreateVector(scratch);
}

namespace {

// One input of the flat batch: findings go straight into the builder as they are produced.
class FlatBatchPolicy {
public:
    static constexpr bool kSlotBeforeApplies = true;

    FlatBatchPolicy(FlatBatchState& state, std::string_view value, InputType type,
                    std::uint64_t type_code, std::optional<std::string_view> key,
                    std::uint32_t index)
        : state_(state),
          value_(value),
          type_(type),
          type_code_(type_code),
          key_(key),
          index_(index) {}

    Step before_rule(const rules::Rule&, RuleType rule, const RuleConfig& slot) {
        if (!key_) return Step::Run;
        if (rule == RuleType::BotBlocker) {
            // A keyed header's bot verdict comes from the bot check alone.
            if (header::is_user_agent(*key_)) check_bot(slot);
            return Step::NextRule;
        }
        if (!safe_) safe_ = is_safe_checkers::safe_headers::is_safe(*key_, value_);
        if (*safe_) {
            LOG_TRACE(TARGET, "check_header - is safe: true. name: '{}'. value: {}",
                      cut_input(*key_), shown());
            return Step::NextRule;
        }
        return Step::Run;
    }

    void worth_watching(RuleType rule, bool worth) {
        if (!worth) return;
        write_finding(rule, Findings{}, 10.0);
        LOG_DEBUG(TARGET, "{} - evaluated '{}'. score: 10. prefer_worth_watching: true. input: {}",
                  rule_id(rule), input_type_name(type_), shown());
    }

    void no_match(RuleType rule) {
        LOG_TRACE(TARGET, "{} - evaluated '{}'. score: 0. prefer_worth_watching: false. input: {}",
                  rule_id(rule), input_type_name(type_), shown());
    }

    void matched(RuleType rule, const Findings& findings, double score) {
        if (level_enabled(Level::Debug)) {
            LOG_DEBUG(TARGET, "input: {}, {}", shown(), join_ids(findings));
        }
        write_finding(rule, findings, score);
        LOG_DEBUG(TARGET, "{} - evaluated '{}'. score: {}. prefer_worth_watching: false. input: {}",
                  rule_id(rule), input_type_name(type_), format_score(score), shown());
    }

private:
    void check_bot(const RuleConfig& slot) {
        const auto bots = rules::bot_blocker::check_for_bot(slot, value_);
        if (!bots) {
            LOG_TRACE(TARGET, "{} - evaluated '{}' for bad bot. score: 0. input: {}",
                      rule_id(RuleType::BotBlocker), input_type_name(type_), shown());
            return;
        }
        write_finding(RuleType::BotBlocker, *bots, 90.0);
        LOG_DEBUG(TARGET, "{} - evaluated '{}' for bad bot. score: 90. input: {}",
                  rule_id(RuleType::BotBlocker), input_type_name(type_), shown());
    }

    void write_finding(RuleType rule, const Findings& findings, double score) {
        auto& builder = state_.builder;
        ensure_room(builder, ids_size_bound(findings) + TABLE_SIZE_BOUND);
        const auto matches = write_ids(builder, findings, state_.ids);
        state_.findings.push_back(fbs::CreateFinding(
            builder, matches, static_cast<std::uint64_t>(rule), type_code_, index_, score));
    }

    std::string_view shown() const { return log_value(value_, type_, key_.value_or("")); }

    FlatBatchState& state_;
    std::string_view value_;
    InputType type_;
    std::uint64_t type_code_;
    std::optional<std::string_view> key_;
    std::uint32_t index_;
    std::optional<bool> safe_;  // is_safe(key, value), asked once per input
};

std::string_view text_of(const flatbuffers::String* s) {
    return {s->c_str(), s->size()};
}

}  // namespace

std::optional<Response> check_input(std::span<const std::uint8_t> request) {
    FlatBatchLoan loan(BUILDER_IN_USE);
    FlatBatchState& state = loan.state();

    const batch_verify::AlignedRequest aligned(request);
    batch_verify::verify(aligned.bytes(), batch_verify::Root::InputBatch);
    const auto* batch = flatbuffers::GetRoot<fbs::InputBatch>(aligned.bytes().data());

    const bool prefer_worth_watching = (batch->eval_options() & 1) != 0;
    const auto* values = batch->input_values();
    if (values == nullptr) fail("Missing required value: input_values");
    const auto* types = batch->input_types();
    if (types == nullptr) fail("Missing required value: input_types");
    const auto* keys = batch->input_keys();
    const auto rules = rules_from_mask(batch->rules());
    if (!rules) fail("Invalid rules specified");

    for (flatbuffers::uoffset_t i = 0; i < values->size(); ++i) {
        const std::string_view value = text_of(values->Get(i));
        VORELIN_ASSERT(i < types->size(), "idx < self.len()");
        const std::uint64_t code = types->Get(i);
        const auto type = input_type_from(code);
        if (!type) fail("Cannot convert input type!");
        std::optional<std::string_view> key;
        if (*type == InputType::HeaderValue && keys != nullptr) {
            VORELIN_ASSERT(i < keys->size(), "idx < self.len()");
            key = text_of(keys->Get(i));
        }
        const auto traits = rules::get_input_traits(value, *type, key.value_or(""));
        FlatBatchPolicy policy(state, value, *type, code, key, i);
        input::run_rule_loop(*rules, value, traits, *type, prefer_worth_watching, policy);
    }

    if (state.findings.empty()) return std::nullopt;
    auto& builder = state.builder;
    ensure_room(builder, 16 + 4 * std::uint64_t{state.findings.size()} + 2 * TABLE_SIZE_BOUND);
    const auto findings = builder.CreateVector(state.findings);
    builder.Finish(fbs::CreateBatchResult(builder, findings));
    return Response::copy_of(builder);
}

}  // namespace vorelin::evaluation::input_analysis::batch
