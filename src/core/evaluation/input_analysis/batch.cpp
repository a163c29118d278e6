/*
 * Evaluates a FlatBuffers batch of inputs against the rules of its mask and returns the serialized
 * findings, or nothing when there are none. A first pass groups inputs equal in value, header name
 * and type code and gives a record to groups with more than one member. The main pass then takes
 * the inputs in order: the first member of such a group stores its answers in the record, and
 * later members are answered from there. Grouping has to be finished first, since a first
 * occurrence must already know that its answers will be needed. Findings go straight into a
 * builder on loan, so the response is copied out before the loan ends.
 */
#include "core/evaluation/input_analysis/batch.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/agent_config/logging.hpp"
#include "core/evaluation/input_analysis/batch_verify.hpp"
#include "core/evaluation/input_analysis/input.hpp"
#include "core/evaluation/input_analysis/rule_loop.hpp"
#include "platform/keyed_hash.hpp"

namespace vorelin::evaluation::input_analysis::batch {

namespace fbs = vorelin_flatbuffers_batch;

using agent_config::definitions::input_type_from;
using agent_config::definitions::input_type_name;
using agent_config::definitions::rule_id;
using agent_config::definitions::rules_from_mask;
using agent_config::logging::cut_input;
using agent_config::logging::Level;
using agent_config::logging::level_enabled;
using agent_config::logging::log_value;
using input::format_score;
using input::join_ids;

// The builder must be finished, since its buffer pointer is valid only then. The copy owns its
// memory and so survives the reuse of the builder for the next batch. The block comes from malloc
// and is therefore paired with the Free deleter, not with delete[].
Response Response::copy_of(const flatbuffers::FlatBufferBuilder& builder) {
    const std::size_t size = builder.GetSize();
    auto* block = static_cast<std::uint8_t*>(std::malloc(size));
    if (block == nullptr) std::abort();
    std::memcpy(block, builder.GetBufferPointer(), size);
    return Response{std::unique_ptr<std::uint8_t[], Free>(block), size};
}

// Called before anything is written, so that an oversized response raises a failure instead of
// running into FlatBuffers' own size assertion. The sum is formed in 64 bits and cannot wrap at 4
// GB.
void ensure_room(const flatbuffers::FlatBufferBuilder& builder, std::uint64_t extra) {
    if (std::uint64_t{builder.GetSize()} + extra > MAX_RESPONSE_SIZE) {
        fail("cannot grow buffer beyond 2 gigabytes");
    }
}

// An upper bound, not the exact size. Two ids of 10 and 20 bytes give 16 + 8 for the vector and 18
// + 28 for the strings, 70 in all.
std::uint64_t ids_size_bound(std::span<const Finding> findings) {
    // Per string: length field, bytes, NUL and padding; the vector: length, offsets, padding.
    std::uint64_t bytes = 16 + 4 * std::uint64_t{findings.size()};
    // The 8 covers a 4-byte length, the NUL and up to 3 bytes of padding.
    for (const auto& f : findings) bytes += 8 + f.id.size();
    return bytes;
}

// FlatBuffers forbids nesting, so the strings are all written before the vector that refers to
// them, and this must run before the table holding the vector is begun. Without findings the
// result is an empty vector, not a missing one. `scratch` is overwritten; passing the same one
// again saves allocations.
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>> write_ids(
    flatbuffers::FlatBufferBuilder& builder, std::span<const Finding> findings,
    std::vector<flatbuffers::Offset<flatbuffers::String>>& scratch) {
    scratch.clear();
    for (const auto& f : findings)
        scratch.push_back(builder.CreateString(f.id.data(), f.id.size()));
    return builder.CreateVector(scratch);
}

// Empties the containers but keeps their capacity for the next batch. The hash tables are wiped
// only when something was put in, so their size costs nothing after a batch that did not use them.
void RepeatedInputs::clear() {
    if (used_ != 0) std::fill(table_.begin(), table_.end(), Entry{});
    used_ = 0;
    // Tested before groups_ is cleared: a non-empty groups_ is the sign that texts_ holds numbers
    // to wipe.
    if (!groups_.empty()) std::fill(texts_.begin(), texts_.end(), 0);
    groups_.clear();
    slot_of_.clear();
    records_.clear();
    matches_.clear();
}

// Drops contents along with memory, so it belongs after clear(): a surviving table_ entry would
// name a group that is gone. Capacity is what counts here, and swapping with an empty vector gives
// it back, which clear() would not do. Tables released to size zero are allocated again by the
// next add().
void RepeatedInputs::release_if_larger(std::size_t bytes) {
    if (table_.capacity() * sizeof(Entry) > bytes) {
        std::vector<Entry>().swap(table_);
        used_ = 0;
    }
    // These two go together because texts_ holds positions in groups_, and clear() judges by
    // groups_ whether texts_ needs wiping.
    if (texts_.capacity() * sizeof(std::uint32_t) > bytes ||
        groups_.capacity() * sizeof(Group) > bytes) {
        std::vector<std::uint32_t>().swap(texts_);
        std::vector<Group>().swap(groups_);
    }
    if (slot_of_.capacity() * sizeof(std::int32_t) > bytes)
        std::vector<std::int32_t>().swap(slot_of_);
    if (records_.capacity() * sizeof(Record) > bytes) std::vector<Record>().swap(records_);
    if (matches_.capacity() * sizeof(StoredMatch) > bytes)
        std::vector<StoredMatch>().swap(matches_);
}

namespace {

// Probes before an input is taken as unique. With a keyed hash and a table at most half full the
// bound is never reached in practice; it only caps what a key made to collide could cost.
constexpr std::size_t kMaxRepeatProbes = 32;

// Hashes the addresses, not the bytes, so a long string that many inputs share is not read again.
// The type code goes into the top byte; bits lost in the shift do no harm, as the lookup compares
// the full code.
std::size_t repeat_hash(const char* value, const char* name, std::uint64_t code) {
    return static_cast<std::size_t>(
        platform::keyed_hash::hash(reinterpret_cast<std::uintptr_t>(value),
                                   reinterpret_cast<std::uintptr_t>(name) ^ (code << 56)));
}

// Reads both texts in full, so equal strings stored at different addresses get the same hash.
std::size_t text_hash(std::string_view value, std::string_view name, std::uint64_t code) {
    return static_cast<std::size_t>(platform::keyed_hash::hash(
        platform::keyed_hash::hash(value), platform::keyed_hash::hash(name) ^ (code << 56)));
}

bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.data() == b.data() || a == b);
}

}  // namespace

// Sizes run 64, 128, 256 and so on; they must stay powers of two because `size - 1` serves as the
// index mask.
void RepeatedInputs::grow() {
    std::vector<Entry> old(std::max<std::size_t>(64, table_.size() * 2));
    // After the swap table_ is the larger empty table and `old` holds the previous entries.
    old.swap(table_);
    const std::size_t mask = table_.size() - 1;
    for (const Entry& e : old) {
        if (e.value == nullptr) continue;
        std::size_t i = repeat_hash(e.value, e.name, e.code);
        // An entry that finds no free place within the bound is dropped. Its position is then
        // looked up by text again when it next appears, so only time is lost.
        for (std::size_t probe = 0; probe < kMaxRepeatProbes; ++probe, ++i) {
            if (table_[i & mask].value == nullptr) {
                table_[i & mask] = e;
                break;
            }
        }
    }
}

// Same scheme as grow(), but the hash is computed anew from the texts kept in groups_. A group
// dropped here for want of room is no longer found, and a later equal input starts a new one.
void RepeatedInputs::grow_texts() {
    std::vector<std::uint32_t> old(std::max<std::size_t>(64, texts_.size() * 2));
    old.swap(texts_);
    const std::size_t mask = texts_.size() - 1;
    for (const std::uint32_t g : old) {
        // Numbers are stored as group index plus one, which leaves 0 to mean a free place.
        if (g == 0) continue;
        const Group& group = groups_[g - 1];
        std::size_t i = text_hash(group.value, group.name, group.code);
        for (std::size_t probe = 0; probe < kMaxRepeatProbes; ++probe, ++i) {
            if (texts_[i & mask] == 0) {
                texts_[i & mask] = g;
                break;
            }
        }
    }
}

// Finds the group with this text and code or opens one with `index` as its first member. Gives the
// group's index, or -1 when the probe bound is reached. The table grows before the lookup so that
// it stays at most half full: with 64 places the 33rd group makes it 128.
std::int64_t RepeatedInputs::group_of_text(std::uint32_t index, std::string_view value,
                                           std::string_view name, std::uint64_t code) {
    if (2 * (groups_.size() + 1) > texts_.size()) grow_texts();
    const std::size_t mask = texts_.size() - 1;
    std::size_t i = text_hash(value, name, code);
    for (std::size_t probe = 0; probe < kMaxRepeatProbes; ++probe, ++i) {
        std::uint32_t& t = texts_[i & mask];
        if (t == 0) {
            groups_.push_back(Group{value, name, code, index, -1});
            // Taken after the push, so the size is already the new index plus one.
            t = static_cast<std::uint32_t>(groups_.size());
            return static_cast<std::int64_t>(groups_.size() - 1);
        }
        const Group& g = groups_[t - 1];
        if (g.code == code && same_text(g.value, value) && same_text(g.name, name)) {
            return static_cast<std::int64_t>(t - 1);
        }
    }
    return -1;
}

// Gives a group its record when the second member arrives, and sets the first member's slot
// retroactively. With inputs 0 and 2 equal, slot_of_ goes from [-1, -1] to [0, -1, 0]. An input
// that stays alone keeps -1.
void RepeatedInputs::join(std::uint32_t group, std::uint32_t index) {
    Group& g = groups_[group];
    if (g.first == index) return;
    if (g.slot < 0) {
        g.slot = static_cast<std::int32_t>(records_.size());
        records_.emplace_back();
        slot_of_[g.first] = g.slot;
    }
    slot_of_[index] = g.slot;
}

// Must be called with index 0, 1, 2 and so on without gaps, because slot_of_ grows by one place
// per call and is then addressed by `index`. The lookup goes by address first and falls back to
// the text only for an address not yet in the table.
void RepeatedInputs::add(std::uint32_t index, std::string_view value, std::string_view name,
                         std::uint64_t code) {
    slot_of_.push_back(-1);
    if (2 * (used_ + 1) > table_.size()) grow();
    const std::size_t mask = table_.size() - 1;
    std::size_t i = repeat_hash(value.data(), name.data(), code);
    for (std::size_t probe = 0; probe < kMaxRepeatProbes; ++probe, ++i) {
        Entry& e = table_[i & mask];
        if (e.value == nullptr) {
            // A position not met before: its text may still be that of another string.
            const std::int64_t group = group_of_text(index, value, name, code);
            if (group < 0) return;  // no room within the bound: evaluated on its own
            // `e` is still valid here: group_of_text may reallocate texts_ and groups_, but not
            // table_.
            e = Entry{value.data(), name.data(), code, static_cast<std::uint32_t>(group)};
            ++used_;
            join(static_cast<std::uint32_t>(group), index);
            return;
        }
        // Comparing addresses without lengths is enough, since a given position in the request
        // holds one string.
        if (e.value == value.data() && e.name == name.data() && e.code == code) {
            join(e.group, index);
            return;
        }
    }
    // No room within the bound: evaluated on its own.
}

// Searches the record's own range of matches_. `bot` separates the bot check's result from an
// ordinary verdict under the same rule bit. The pointer leads into matches_, so it must be used
// before the next store_matches, which may reallocate. When nothing is found, `score` is left
// untouched.
const Findings* RepeatedInputs::stored_matches(const Record& r, std::uint16_t rule, bool bot,
                                               double* score) const {
    for (std::uint32_t i = r.begin; i < r.end; ++i) {
        const StoredMatch& m = matches_[i];
        if (m.rule == rule && m.bot == bot) {
            *score = m.score;
            return &m.findings;
        }
    }
    return nullptr;
}

// Extends the record's range [begin, end). If matches_ already holds 5 entries, a record's first
// match sets the range to [5, 6) and its second to [5, 7).
void RepeatedInputs::store_matches(Record& r, std::uint16_t rule, bool bot,
                                   const Findings& findings, double score) {
    // A record's matches are stored while its first occurrence is evaluated, one input at a time,
    // so they lie together.
    if (r.begin == r.end) r.begin = r.end = static_cast<std::uint32_t>(matches_.size());
    matches_.push_back(StoredMatch{rule, bot, score, findings});
    r.end = static_cast<std::uint32_t>(matches_.size());
}

// The rule's value serves as a bit in the record's masks. Without an answer the caller gets
// nothing and must evaluate, which is allowed only until the record is complete. The order of the
// tests matters: plain NoMatch is what remains when none of the more specific bits is set.
std::optional<input::RememberedVerdict> InputMemo::verdict(RuleType rule) const {
    using Kind = input::RememberedVerdict::Kind;
    const auto bit = static_cast<std::uint16_t>(rule);
    if ((record_->answered & bit) == 0) {
        // Every answer a later occurrence asks for was stored by the first one: the same string,
        // input type and name take the same way through the header checks.
        VORELIN_ASSERT(!record_->complete, "record.answered & rule");
        return std::nullopt;
    }
    if ((record_->matched & bit) != 0) {
        input::RememberedVerdict v{Kind::Matched};
        v.findings = repeated_.stored_matches(*record_, bit, false, &v.score);
        return v;
    }
    if ((record_->worth & bit) != 0) return input::RememberedVerdict{Kind::WorthWatching};
    if ((record_->answered_worth & bit) != 0)
        return input::RememberedVerdict{Kind::NotWorthWatching};
    return input::RememberedVerdict{Kind::NoMatch};
}

// Does nothing on a complete record, so later occurrences cannot change or duplicate what the
// first one stored.
void InputMemo::keep_verdict(RuleType rule, const input::RememberedVerdict& verdict) {
    if (record_->complete) return;
    using Kind = input::RememberedVerdict::Kind;
    const auto bit = static_cast<std::uint16_t>(rule);
    record_->answered |= bit;
    switch (verdict.kind) {
        case Kind::WorthWatching:
            record_->worth |= bit;
            // A rule worth watching sets both bits; `answered_worth` alone therefore means that
            // the question was asked and denied.
            [[fallthrough]];
        case Kind::NotWorthWatching:
            record_->answered_worth |= bit;
            break;
        case Kind::NoMatch:
            break;
        case Kind::Matched:
            record_->matched |= bit;
            repeated_.store_matches(*record_, bit, false, *verdict.findings, verdict.score);
            break;
    }
}

// Three states: negative for not answered yet, 0 for false and 1 for true.
std::optional<bool> InputMemo::safe() const {
    if (record_->safe < 0) return std::nullopt;
    return record_->safe == 1;
}

void InputMemo::keep_safe(bool safe) {
    record_->safe = safe ? 1 : 0;
}

// The two kinds of empty differ: no optional value means that the bot check has not been answered,
// while a null pointer inside it means that the check ran and found no bot.
std::optional<const Findings*> InputMemo::bot() const {
    if (record_->bot < 0) return std::nullopt;
    if (record_->bot == 0) return nullptr;
    constexpr auto kBot = static_cast<std::uint16_t>(RuleType::BotBlocker);
    double score = 0.0;
    return repeated_.stored_matches(*record_, kBot, true, &score);
}

// Null records that no bot was found, so that this answer can be replayed too. The score stored
// here is not read back by bot(); the reporter writes its own 90.
void InputMemo::keep_bot(const Findings* bots) {
    record_->bot = bots != nullptr ? 1 : 0;
    if (bots != nullptr) {
        repeated_.store_matches(*record_, static_cast<std::uint16_t>(RuleType::BotBlocker), true,
                                *bots, 90.0);
    }
}

namespace {

// Where the verdicts of one flat-batch input go (findings straight into the builder) and its log
// lines.
class FlatBatchReporter {
public:
    FlatBatchReporter(FlatBatchState& state, std::string_view value, InputType type,
                      std::uint64_t type_code, std::optional<std::string_view> key,
                      std::uint32_t index)
        : state_(state),
          value_(value),
          type_(type),
          type_code_(type_code),
          key_(key),
          index_(index) {}

    // Needs a header name: key_ is dereferenced without a test once Trace is enabled.
    void safe_header() {
        LOG_TRACE(TARGET, "check_header - is safe: true. name: '{}'. value: {}", cut_input(*key_),
                  shown());
    }

    // A positive answer becomes a finding with an empty id list and score 10; a negative one
    // leaves no trace in the response.
    void worth_watching(RuleType rule, bool worth) {
        if (!worth) return;
        write_finding(rule, {}, 10.0);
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

    void bot_found(std::span<const Finding> bots) {
        write_finding(RuleType::BotBlocker, bots, 90.0);
        LOG_DEBUG(TARGET, "{} - evaluated '{}' for bad bot. score: 90. input: {}",
                  rule_id(RuleType::BotBlocker), input_type_name(type_), shown());
    }

    void no_bot() {
        LOG_TRACE(TARGET, "{} - evaluated '{}' for bad bot. score: 0. input: {}",
                  rule_id(RuleType::BotBlocker), input_type_name(type_), shown());
    }

private:
    // Room is checked for ids and table together before either is written. The table's offset is
    // only collected here, because the vector of findings cannot be built until all of them exist.
    void write_finding(RuleType rule, std::span<const Finding> findings, double score) {
        auto& builder = state_.builder;
        ensure_room(builder, ids_size_bound(findings) + TABLE_SIZE_BOUND);
        const auto matches = write_ids(builder, findings, state_.ids);
        state_.findings.push_back(fbs::CreateFinding(
            builder, matches, static_cast<std::uint64_t>(rule), type_code_, index_, score));
    }

    // Passes the header name along so that credential headers are redacted. Called inside the log
    // macros' arguments, it costs nothing when the level is filtered out.
    std::string_view shown() const { return log_value(value_, type_, key_.value_or("")); }

    FlatBatchState& state_;
    std::string_view value_;
    InputType type_;
    std::uint64_t type_code_;
    std::optional<std::string_view> key_;
    std::uint32_t index_;
};

std::string_view text_of(const flatbuffers::String* s) {
    return {s->c_str(), s->size()};
}

}  // namespace

// Raises on a malformed request, even if earlier inputs already had findings; those are then not
// returned.
std::optional<Response> check_input(std::span<const std::uint8_t> request) {
    // Held to the end of the function, since `state` and the builder inside it belong to the loan.
    FlatBatchLoan loan(BUILDER_IN_USE);
    FlatBatchState& state = loan.state();

    // Must outlive both passes: values, names and the grouping all refer to its bytes without
    // copying them.
    const batch_verify::AlignedRequest aligned(request);
    // Has to precede GetRoot, whose accessors follow the offsets in the buffer unchecked.
    batch_verify::verify(aligned.bytes(), batch_verify::Root::InputBatch);
    const auto* batch = flatbuffers::GetRoot<fbs::InputBatch>(aligned.bytes().data());

    const bool prefer_worth_watching = (batch->eval_options() & 1) != 0;
    const auto* values = batch->input_values();
    if (values == nullptr) fail("Missing required value: input_values");
    const auto* types = batch->input_types();
    if (types == nullptr) fail("Missing required value: input_types");
    const auto* keys = batch->input_keys();
    const std::uint64_t rules_mask = batch->rules();
    if (!rules_from_mask(rules_mask)) fail("Invalid rules specified");

    // The inputs up to the first that the loop below rejects.
    state.repeated.prepare([&](auto&& add) {
        // Stops where the main loop will fail, without raising anything itself, so failures come
        // from one place and in input order. With 5 values and 3 types, inputs 0 to 2 are grouped
        // and the main loop fails at 3. The conditions here must match those below, or record(i)
        // could be asked for an input that was never added.
        for (flatbuffers::uoffset_t i = 0; i < values->size() && i < types->size(); ++i) {
            const std::uint64_t code = types->Get(i);
            const auto type = input_type_from(code);
            if (!type) return;
            std::string_view key;
            if (*type == InputType::HeaderValue && keys != nullptr) {
                if (i >= keys->size()) return;
                key = text_of(keys->Get(i));
            }
            add(text_of(values->Get(i)), key, code);
        }
    });

    for (flatbuffers::uoffset_t i = 0; i < values->size(); ++i) {
        const std::string_view value = text_of(values->Get(i));
        VORELIN_ASSERT(i < types->size(), "idx < self.len()");
        const std::uint64_t code = types->Get(i);
        const auto type = input_type_from(code);
        if (!type) fail("Cannot convert input type!");
        std::optional<std::string_view> key;
        // Names are looked up by the value's own index, and only for header values; for other
        // types the entry in `keys` is ignored. If the request has no `keys`, header values are
        // evaluated without a name.
        if (*type == InputType::HeaderValue && keys != nullptr) {
            VORELIN_ASSERT(i < keys->size(), "idx < self.len()");
            key = text_of(keys->Get(i));
        }
        InputMemo memo(state.repeated, state.repeated.record(i));
        const rule_loop::LoopInput in{.value = value, .type = *type, .header_name = key};
        rule_loop::LazyTraits traits(in);
        FlatBatchReporter out(state, value, *type, code, key, i);
        rule_loop::run_rule_loop<rule_loop::callers::FLAT_BATCH>(
            input::prepared_rules(rules_mask, *type), in, traits, prefer_worth_watching, out,
            memo.answers());
        // Set only after the whole rule loop: from here on the record is read-only for
        // keep_verdict, and a missing answer counts as a failed assertion.
        memo.mark_complete();
    }

    if (state.findings.empty()) return std::nullopt;
    auto& builder = state.builder;
    // Covers 4 bytes per finding offset, the vector's overhead, the result table and what Finish
    // adds.
    ensure_room(builder, 16 + 4 * std::uint64_t{state.findings.size()} + 2 * TABLE_SIZE_BOUND);
    const auto findings = builder.CreateVector(state.findings);
    builder.Finish(fbs::CreateBatchResult(builder, findings));
    return Response::copy_of(builder);
}

}  // namespace vorelin::evaluation::input_analysis::batch
