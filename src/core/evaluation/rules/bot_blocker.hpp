// The BotBlocker rule and the User-Agent check behind it.
//
// As an input rule it never reports: it owns the configuration slot (the signature table and its
// automaton) and completes the rules mask. The header-aware evaluations call `check_for_bot` with
// the value of a User-Agent header and turn its findings into a verdict themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/evaluation/rules/rule.hpp"
#include "platform/aho_corasick.hpp"

namespace vorelin::evaluation::rules::bot_blocker {

inline constexpr RuleFacts FACTS = {
    .type = RuleType::BotBlocker,
    .input_types = {InputType::HeaderValue},
    // As an input rule it has nothing to say; the header evaluations run the bot check instead.
    .match_gate = NEVER,
};

class BotBlocker final : public Rule {
public:
    RuleConfig init() const override;
    constexpr BotBlocker() : Rule(FACTS) {}
};

// One row of the signature table: the id reported and the text searched for in the User-Agent.
struct BotSignature {
    std::string_view id;
    std::string_view pattern;
    std::uint8_t kind = finding_kind::ATTACK;
};

inline constexpr std::size_t BOT_SIGNATURE_COUNT = 108;

// The signature table, in row order (the order the automaton lists its patterns in).
extern const std::array<BotSignature, BOT_SIGNATURE_COUNT> BOT_SIGNATURES;

// The signatures and one case-sensitive automaton over all their patterns, built once by the
// rule's init and searched concurrently afterwards.
class BotBlockerTable {
public:
    BotBlockerTable();

    // One finding per occurrence, in order of occurrence; nothing when no signature occurs.
    std::optional<match_engine::Findings> find(std::string_view value) const;

private:
    platform::aho_corasick::AhoCorasick automaton_;
};

// The bot signatures in a User-Agent value. A slot that does not hold the bot blocker's
// configuration raises "bad RuleConfig".
std::optional<match_engine::Findings> check_for_bot(const RuleConfig& slot, std::string_view value);

}  // namespace vorelin::evaluation::rules::bot_blocker
