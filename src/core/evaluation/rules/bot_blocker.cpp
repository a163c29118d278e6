/*
 * Finds known bot texts in a header value with one automaton built from BOT_SIGNATURES. The rule's
 * init builds the table once into the configuration slot; check_for_bot later unpacks that slot
 * and lets the table search the value. Both ends rely on pattern i of the automaton being row i of
 * BOT_SIGNATURES.
 */
#include "core/evaluation/rules/bot_blocker.hpp"

#include <array>
#include <exception>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace vorelin::evaluation::rules::bot_blocker {

using namespace agent_config::definitions;

namespace {

std::array<std::string_view, BOT_SIGNATURE_COUNT> signature_patterns() {
    std::array<std::string_view, BOT_SIGNATURE_COUNT> patterns{};
    for (std::size_t i = 0; i < BOT_SIGNATURE_COUNT; ++i) patterns[i] = BOT_SIGNATURES[i].pattern;
    return patterns;
}

platform::aho_corasick::AhoCorasick build_automaton() {
    const auto patterns = signature_patterns();
    try {
        // Standard semantics: an occurrence is reported when its last byte is read, the longest
        // pattern ending there wins ("BlackWidow" over "Widow"), the earliest row among equals.
        return platform::aho_corasick::AhoCorasick(std::span<const std::string_view>(patterns),
                                                   platform::aho_corasick::MatchKind::Standard,
                                                   /*ascii_case_insensitive=*/false);
    } catch (const Error&) {
        // Rethrown unchanged, so the handler below adds its prefix only to other exceptions.
        throw;
    } catch (const std::exception& e) {
        fail(std::string("the bot signature automaton could not be built: ") + e.what());
    }
}

}  // namespace

BotBlockerTable::BotBlockerTable() : automaton_(build_automaton()) {}

std::optional<match_engine::Findings> BotBlockerTable::find(std::string_view value) const {
    std::optional<match_engine::Findings> findings;
    automaton_.for_each_match(value, [&findings](const platform::aho_corasick::Match& m) {
        // The pattern number is the row number: "MJ12bot" matches pattern 7 and is reported as
        // "MJ12bot-2".
        const BotSignature& signature = BOT_SIGNATURES[m.pattern];
        // Created at the first match, so a value without one returns nothing rather than an empty
        // list.
        if (!findings) findings.emplace();
        findings->push_back(match_engine::Finding{signature.id, signature.kind});
        return true;
    });
    return findings;
}

RuleConfig BotBlocker::init() const {
    return BotBlockerConfig{std::make_shared<const BotBlockerTable>()};
}

std::optional<match_engine::Findings> check_for_bot(const RuleConfig& slot,
                                                    std::string_view value) {
    const BotBlockerConfig& config = expect_config<BotBlockerConfig>(slot);
    // A slot of the right type can still hold a null table, which the next line would dereference.
    VORELIN_ASSERT(config.table != nullptr, "config.table.is_some()");
    return config.table->find(value);
}

}  // namespace vorelin::evaluation::rules::bot_blocker
