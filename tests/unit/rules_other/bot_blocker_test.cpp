/*
 * Checks how user agents are matched against the bot signature table, and that this rule reports
 * through check_for_bot alone. Most of the tests go through bot_ids, which runs check_for_bot on
 * one shared configuration and reduces the findings to their ids in the order reported. Other
 * tests fix the layout of the table, because the expected ids depend on which patterns repeat or
 * contain one another. The last two cover a configuration slot of another rule and the ordinary
 * input evaluation, where a bot name must yield nothing.
 */
#include "core/evaluation/rules/bot_blocker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/evaluation/input_analysis/input.hpp"

namespace {

using namespace vorelin::agent_config::definitions;
using namespace vorelin::evaluation::rules::bot_blocker;
using vorelin::evaluation::match_engine::Finding;
using vorelin::evaluation::match_engine::Findings;

// Built on the first call and then kept for the whole run, so the signatures are prepared once and
// not again for each user agent.
const RuleConfig& slot() {
    static const RuleConfig config = BotBlocker().init();
    return config;
}

// No verdict and a verdict without findings would both come back as an empty vector, so the
// expectation inside is what tells them apart.
std::vector<std::string_view> bot_ids(std::string_view user_agent) {
    std::vector<std::string_view> out;
    if (auto found = check_for_bot(slot(), user_agent)) {
        EXPECT_FALSE(found->empty()) << "a bot verdict never comes with no findings";
        for (const Finding& f : *found) {
            EXPECT_EQ(f.kind, 3);
            out.push_back(f.id);
        }
    }
    return out;
}

using Ids = std::vector<std::string_view>;

TEST(BotBlocker, UserAgents) {
    struct Case {
        std::string_view user_agent;
        Ids expected;
    };
    // Findings follow the text from left to right and repeats are kept, so "Download DevilDownload
    // Devil" gives the same id twice. Letter case counts: "mj12bot" and "MJ12BOT" hit different
    // rows and "Mj12Bot" hits none. Where two patterns end at the same place only the longer is
    // reported, so "BlackWidow" does not also give "Widow".
    const Case cases[] = {
        {"scan by Nikto/2.1.6", {"Nikto"}},
        {"mj12bot", {"MJ12bot-1"}},
        {"Mozilla/5.0 (compatible; MJ12bot/v1.4.8; http://mj12bot.com/)",
         {"MJ12bot-2", "MJ12bot-1"}},
        {"MJ12bot/v1.4", {"MJ12bot-2"}},
        {"MJ12BOT", {"MJ12bot-3"}},
        {"Mj12Bot", {}},
        {"BlackWidow", {"BlackWidow"}},
        {"Widow/1.0", {"Widow"}},
        {"BlackWidow Widow", {"BlackWidow", "Widow"}},
        {"NESSUS ZmEu", {"NESSUS", "ZmEu"}},
        {"nessus", {}},
        {"Download Devil", {"Download Devil"}},
        {"Download DevilDownload Devil", {"Download Devil", "Download Devil"}},
        {"craftbot@yahoo.com", {"craftbot@yahoo.com"}},
        {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1) Go!Zilla 3.5", {"Go!Zilla"}},
        {"Wget/1.21 HTTrack", {"HTTrack"}},
        {"masscan/1.3 (https://github.com/robertdavidgraham/masscan)", {"masscan/1"}},
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/120.0.0.0 Safari/537.36",
         {}},
        {"ExampleBrowser/1.0 (X11; Linux x86_64)", {}},
        {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", {}},
        {"", {}},
        {"\xC3\xA9Nikto\xE2\x82\xAC", {"Nikto"}},
    };
    for (const Case& c : cases) EXPECT_EQ(bot_ids(c.user_agent), c.expected) << c.user_agent;
}

// Each signature alone reports the id of the first row that holds its pattern.
TEST(BotBlocker, EverySignatureFindsItsFirstRow) {
    for (std::size_t i = 0; i < BOT_SIGNATURES.size(); ++i) {
        const BotSignature& s = BOT_SIGNATURES[i];
        std::string_view first_id = s.id;
        // Falls back to the row's own id when no earlier row shares its pattern. Outside the
        // "MJ12bot-" rows id and pattern are the same text, so there a repeated row gives the same
        // id either way.
        for (std::size_t j = 0; j < i; ++j) {
            if (BOT_SIGNATURES[j].pattern == s.pattern) {
                first_id = BOT_SIGNATURES[j].id;
                break;
            }
        }
        const std::string ua = "Agent (" + std::string(s.pattern) + ")";
        EXPECT_EQ(bot_ids(ua), Ids{first_id}) << ua;
    }
}

TEST(BotBlocker, TableShape) {
    // Stops the test on a wrong size, since the fixed indexes below would otherwise read past the
    // end of a shorter table.
    ASSERT_EQ(BOT_SIGNATURES.size(), 108u);
    EXPECT_EQ(BOT_SIGNATURES.front().id, "NESSUS");
    EXPECT_EQ(BOT_SIGNATURES[15].id, "craftbot@yahoo.com");
    EXPECT_EQ(BOT_SIGNATURES[27].id, "CrowdStrike");
    EXPECT_EQ(BOT_SIGNATURES[43].id, "EyeNetIE");
    EXPECT_EQ(BOT_SIGNATURES.back().id, "Zeus");
    // Rows 29..43 repeat rows 10..26 without "ZmEu" and the address row.
    std::vector<std::string_view> first, repeated;
    // Indexes count from zero, so 9..25 are rows 10..26. Leaving out 13 and 15 takes 17 rows down
    // to 15, the same number as indexes 28..42.
    for (std::size_t i = 9; i < 26; ++i) {
        if (i != 13 && i != 15) first.push_back(BOT_SIGNATURES[i].id);
    }
    for (std::size_t i = 28; i < 43; ++i) repeated.push_back(BOT_SIGNATURES[i].id);
    EXPECT_EQ(first, repeated);
    for (const BotSignature& s : BOT_SIGNATURES) {
        EXPECT_EQ(s.kind, 3);
        if (s.id.starts_with("MJ12bot-")) continue;
        EXPECT_EQ(s.id, s.pattern);
    }
    // "Widow" inside "BlackWidow" is the only pattern contained in a different one, which is
    // what makes the longest-at-the-same-end rule matter.
    std::vector<std::string> contained;
    for (const BotSignature& inner : BOT_SIGNATURES) {
        for (const BotSignature& outer : BOT_SIGNATURES) {
            // Equal patterns are skipped, or each repeated row would count as contained in its
            // twin.
            if (inner.pattern != outer.pattern &&
                outer.pattern.find(inner.pattern) != std::string_view::npos) {
                contained.push_back(std::string(inner.pattern) + " in " +
                                    std::string(outer.pattern));
            }
        }
    }
    // The loops pair rows, not distinct patterns, so one containment is listed once for each pair
    // of rows. Two entries mean that one of the two patterns stands in two rows.
    EXPECT_EQ(contained, (std::vector<std::string>{"Widow in BlackWidow", "Widow in BlackWidow"}));
}

TEST(BotBlocker, OtherRulesSlotIsBadRuleConfig) {
    const RuleConfig other = PathTraversalConfig{};
    try {
        check_for_bot(other, "Nikto");
        FAIL() << "expected a failure";
    } catch (const vorelin::Error& e) {
        EXPECT_EQ(e.message(), "bad RuleConfig");
    }
}

TEST(BotBlocker, NeverReportsAsAnInputRule) {
    using vorelin::evaluation::input_analysis::input::check_input;
    using vorelin::evaluation::input_analysis::input::prepared_rules;
    const BotBlocker rule;
    EXPECT_TRUE(rule.applies_to_input_type(InputType::HeaderValue));
    EXPECT_FALSE(rule.applies_to_input_type(InputType::ParameterValue));
    EXPECT_FALSE(rule.implements_worth_watching());
    EXPECT_FALSE(rule.get_matches(slot(), "Nikto", {}).has_value());
    // Mask 64 is 1 << 6, the bot rule alone, and HeaderValue is a type it applies to. The empty
    // result therefore comes from get_matches giving no value, whichever way the last argument is
    // set.
    EXPECT_TRUE(
        check_input("Nikto BlackWidow", prepared_rules(64, InputType::HeaderValue), false).empty());
    EXPECT_TRUE(
        check_input("Nikto BlackWidow", prepared_rules(64, InputType::HeaderValue), true).empty());
}

}  // namespace
