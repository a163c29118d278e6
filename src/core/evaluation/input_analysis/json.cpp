#include "core/evaluation/input_analysis/json.hpp"

#include <cstdint>
#include <cstring>

#include "core/agent_config/logging.hpp"

#include "json/parser.hpp"
#include "json/scan.hpp"
#include "platform/keyed_hash.hpp"

namespace vorelin::evaluation::input_analysis::json {

using ::vorelin::json::lexemes::Token;

namespace {

// Bodies repeat their keys (arrays of records) and many of their values, and most texts get no
// verdict at all. Evaluation depends on nothing but the text, its input type and the rules, so a
// short text that got nothing earlier in the same body, as the same kind, gets nothing again
// without being evaluated. Small bodies are left alone (the table would cost more than it saves),
// and so is every body while Debug lines are written: every evaluation writes its own.
//
// The texts come from the request, so the table must not let them choose their slots: the hash is
// keyed per process (nobody can compute colliding texts offline), and a lookup or insertion gives
// up after a few probes (a text not found is simply evaluated, a text that finds no free slot is
// not remembered), so no body can make one text cost more than a few comparisons. (The small array
// of texts met last in front of the table lets a text choose its slot, but never costs more than
// one comparison.)
class CleanTexts {
public:
    CleanTexts()
        : enabled_(!agent_config::logging::level_enabled(agent_config::logging::Level::Debug)) {}

    // False while Debug lines are written: every text is evaluated then.
    bool enabled() const { return enabled_; }

    // Called once per text, before evaluating it.
    bool known(std::string_view text, bool is_value) {
        if (!enabled_ || ++texts_ <= kFirstTexts || text.size() > kMaxText) return false;
        const auto& slots = slots_[is_value];
        if (slots.empty()) return false;
        std::string_view& recent = recent_[is_value][recent_slot(text)];
        if (same(recent, text)) return true;
        return in_table(slots, text, recent);
    }

    void remember(std::string_view text, bool is_value) {
        if (!enabled_ || texts_ <= kFirstTexts || text.size() > kMaxText) return;
        auto& slots = slots_[is_value];
        std::size_t& used = used_[is_value];
        if (slots.empty()) {
            slots.resize(kFirstSlots);
            recent_[is_value].resize(kRecentSlots, kNoText);
        }
        recent_[is_value][recent_slot(text)] = text;
        if (2 * (used + 1) > slots.size()) {
            if (slots.size() >= kMaxSlots) return;  // full: the body is mostly distinct texts
            grow(slots);
        }
        const bool hashed = text.data() == last_.data() && text.size() == last_.size();
        if (insert(slots, text, hashed ? last_hash_ : hash(text))) ++used;
    }

private:
    static constexpr std::size_t kFirstTexts = 32;
    static constexpr std::size_t kMaxText = 64;  // longer texts seldom repeat
    // Open addressing at most half full; doubled while the body keeps adding texts.
    static constexpr std::size_t kFirstSlots = 1024;
    static constexpr std::size_t kMaxSlots = 32768;
    // At most half full under a random hash, a probe sequence longer than this is all but
    // unheard of; the bound only matters against texts made to collide.
    static constexpr std::size_t kMaxProbes = 8;

    // In front of the table, the texts met last, one in each slot of a small array chosen by the
    // text's length and three of its bytes: the keys of a body's records, met over and over, are
    // found there with one comparison and no hash. A text can choose its slot here, but a slot
    // holds one text and a lookup makes one comparison, so all a body can do is miss it.
    static constexpr std::size_t kRecentSlots = 256;
    // What an empty slot of that array holds: longer than any text looked up, so equal to none.
    static constexpr char kLongerThanAnyText[kMaxText + 1] = {};
    static constexpr std::string_view kNoText{kLongerThanAnyText, sizeof kLongerThanAnyText};
    static std::size_t recent_slot(std::string_view text) {
        const std::size_t n = text.size();
        if (n == 0) return 0;
        const auto byte = [&](std::size_t i) {
            return static_cast<std::size_t>(static_cast<unsigned char>(text[i]));
        };
        return ((n << 4) ^ (byte(0) << 2) ^ (byte(n / 2) << 1) ^ byte(n - 1)) % kRecentSlots;
    }

    // The table's half of known(): also puts a text found there in its recent slot.
    __attribute__((noinline)) bool in_table(const std::vector<std::string_view>& slots,
                                            std::string_view text, std::string_view& recent) {
        const std::size_t mask = slots.size() - 1;
        std::size_t i = hash(text);
        // A text not found is evaluated and then remembered: keep its hash for that.
        last_ = text;
        last_hash_ = i;
        for (std::size_t probe = 0; probe < kMaxProbes; ++probe, ++i) {
            const std::string_view slot = slots[i & mask];
            if (slot.data() == nullptr) return false;
            if (same(slot, text)) {
                recent = slot;
                return true;
            }
        }
        return false;
    }

    std::size_t hash(std::string_view text) const {
        return static_cast<std::size_t>(platform::keyed_hash::hash(text, key_));
    }

    // True when the text took a free slot; false when it was there already or found no room
    // within the probe bound.
    bool insert(std::vector<std::string_view>& slots, std::string_view text, std::size_t i) const {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t probe = 0; probe < kMaxProbes; ++probe, ++i) {
            std::string_view& slot = slots[i & mask];
            if (slot.data() == nullptr) {
                slot = text;
                return true;
            }
            if (same(slot, text)) return false;
        }
        return false;
    }

    void grow(std::vector<std::string_view>& slots) const {
        std::vector<std::string_view> bigger(slots.size() * 2);
        for (std::string_view t : slots) {
            if (t.data() != nullptr) insert(bigger, t, hash(t));
        }
        slots.swap(bigger);
    }

    // Equality of two texts inside the body, without a library call for the short ones that
    // make up most of a body: at most two (overlapping) loads from each.
    static bool same(std::string_view a, std::string_view b) {
        const std::size_t n = a.size();
        if (n != b.size()) return false;
        const auto load = [](const char* p, std::size_t bytes) {
            std::uint64_t v = 0;
            std::memcpy(&v, p, bytes);
            return v;
        };
        if (n >= 8 && n <= 16) {
            return load(a.data(), 8) == load(b.data(), 8) &&
                   load(a.data() + n - 8, 8) == load(b.data() + n - 8, 8);
        }
        if (n >= 4 && n < 8) {
            return load(a.data(), 4) == load(b.data(), 4) &&
                   load(a.data() + n - 4, 4) == load(b.data() + n - 4, 4);
        }
        return a == b;
    }

    bool enabled_;
    const platform::keyed_hash::Key& key_ = platform::keyed_hash::process_key();
    std::size_t texts_ = 0;
    std::string_view last_;  // the text last looked up, and its hash
    std::size_t last_hash_ = 0;
    std::vector<std::string_view> recent_[2];  // allocated with slots_
    std::vector<std::string_view> slots_[2];   // a null data() marks a free slot
    std::size_t used_[2] = {0, 0};
};

}  // namespace

std::vector<input::RuleResult> check_json(std::string_view body, std::uint64_t rules_mask,
                                          bool prefer_worth_watching) {
    std::vector<input::RuleResult> results;
    const input::PreparedRules& key_rules = input::prepared_rules(rules_mask, InputType::JsonKey);
    const input::PreparedRules& value_rules =
        input::prepared_rules(rules_mask, InputType::JsonValue);
    CleanTexts clean;
    // `content`: the bytes between the quotes, in place.
    // Most texts of a long body are known: that test stays in the reader's loop, and the rest of
    // the work is a call away.
    auto evaluate_new = [&](std::string_view content, bool is_value) __attribute__((noinline)) {
        const input::PreparedRules& rules = is_value ? value_rules : key_rules;
        const std::size_t before = results.size();
        input::check_input(rules::get_input_traits(content, rules.type()), rules,
                           prefer_worth_watching, results);
        if (results.size() == before) clean.remember(content, is_value);
    };
    auto evaluate = [&](std::string_view content, bool is_value) {
        if (!clean.known(content, is_value)) evaluate_new(content, is_value);
    };
    auto evaluate_token = [&](std::string_view text, std::span<const Token>, const Token& token,
                              bool is_value) {
        evaluate(text.substr(token.byte_start + 1, token.byte_end - token.byte_start - 2),
                 is_value);
    };
    // Without Debug lines, evaluating a text has no effect but its results, which an invalid body
    // discards: the quick reader goes first, and the exact one is asked only for what is wrong
    // with a body the quick one refused. With Debug lines the exact reader evaluates as it reads,
    // so that the lines written before the error are those of the texts before it.
    if (clean.enabled()) {
        if (::vorelin::json::scan::for_each_string(body, evaluate)) return results;
        results.clear();
        auto ignore = [](std::string_view, std::span<const Token>, const Token&, bool) {};
        if (auto error = ::vorelin::json::parser::parse(body, ignore)) {
            fail("Failed evaluate_input: " + error->debug());
        }
        // Both readers accept the same documents; should they ever disagree, the exact one's
        // reading is the answer.
    }
    if (auto error = ::vorelin::json::parser::parse(body, evaluate_token)) {
        fail("Failed evaluate_input: " + error->debug());
    }
    return results;
}

}  // namespace vorelin::evaluation::input_analysis::json
