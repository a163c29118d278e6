/*
 * Checks which server-side JavaScript patterns fire on a value, the score of each result, and the
 * cheap gates that run before the patterns. Payloads go through the shared harness with the rule's
 * own slot. The gate test hands get_matches a config of another type instead, so an exception
 * means that the input passed the gate and an empty result means that it was turned away.
 */
#include "core/evaluation/rules/ssjs_injection.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/error.hpp"
#include "rule_harness.hpp"

namespace {

using namespace vorelin::agent_config::definitions;
using rules_other_test::Ids;
using rules_other_test::Verdict;
using vorelin::evaluation::rules::ssjs_injection::SsjsInjection;

const SsjsInjection kRule;

const RuleConfig& slot() {
    static const RuleConfig config = kRule.init();
    return config;
}

Verdict run(std::string_view input, InputType type = InputType::JsonValue) {
    return rules_other_test::run(kRule, slot(), input, type);
}

TEST(SsjsInjection, Payloads) {
    struct Case {
        std::string_view input;
        Ids expected;
        double score;
    };
    // The score is given for each case because it depends on which patterns fire:
    // "SSJS-BUILTIN-METHODS" alone gives 10, but together with "SSJS-I-NODE-0" the result is 90,
    // neither 10 nor the sum of 100.
    const Case cases[] = {
        {"require('child_process')", {"SSJS-I-NODE-0"}, 90},
        {"process.env", {"SSJS-I-NODE-2"}, 10},
        {"__dirname", {"SSJS-MISC"}, 10},
        {"x=1", {}, 0},                        // shorter than 4 bytes
        {"abcdef", {}, 0},                     // letters only
        {"(!![]+[])[!+[]+!+[]+!+[]]", {}, 0},  // "JSFCK-1" needs 1286 bytes
        {"require('fs').readFileSync('/etc/passwd')",
         {"SSJS-I-NODE-0", "SSJS-BUILTIN-METHODS"},
         90},
        {"require(\"child_process\").exec('ls')", {"SSJS-I-NODE-0", "SSJS-EXEC-SPAWN"}, 90},
        {"global.process.mainModule.require(`child_process`).execSync('id')",
         {"SSJS-I-NODE-0", "SSJS-EXEC-SPAWN"},
         90},
        {"cp['spawnSync']('sh')", {"SSJS-EXEC-SPAWN"}, 90},
        {"process.exit()", {"SSJS-I-NODE-3"}, 90},
        {"process['kill'](1)", {"SSJS-I-NODE-3"}, 90},
        {"process [ \"argv\" ]", {"SSJS-I-NODE-2"}, 10},
        {"module.exports", {"SSJS-I-NODE-1"}, 10},
        {"require['cache']", {"SSJS-I-NODE-1"}, 10},
        {"eval(atob('x'))", {"SSJS-I-2"}, 90},
        {"Function('return this')()", {"SSJS-I-2"}, 90},
        {";while(true){}", {"SSJS-I-0"}, 90},
        {"Object.keys(this)", {"SSJS-I-5"}, 90},
        {"Object\n.freeze(x)", {"SSJS-I-5"}, 90},
        {"a.constructor.prototype.x = 1", {"SSJS-I-3"}, 90},
        {"x = .constructor", {"SSJS-I-4"}, 90},
        {"x=[\"prototype\"]", {"SSJS-I-4"}, 90},
        {"fs.readdir('/')", {"SSJS-BUILTIN-METHODS"}, 10},
        // Ordinary values.
        {"O'Brien", {}, 0},
        {"john.doe@example.com", {}, 0},
        {"Hello (world)", {}, 0},
        {"check_in_date", {}, 0},
        {"c/ caridad s/n", {}, 0},
        {"{\"name\": \"x\", \"qty\": 2}", {}, 0},
        // English that reads like a loop header fires by construction.
        {"look for (cheap) flights", {"SSJS-I-0"}, 90},
    };
    for (const Case& c : cases) {
        // A case without ids becomes the default Verdict, so its score column is not read.
        const Verdict expected = c.expected.empty() ? Verdict{} : Verdict{c.expected, c.score};
        EXPECT_EQ(run(c.input), expected) << c.input;
    }
}

TEST(SsjsInjection, JsfuckNeedsAtLeast1286Bytes) {
    const std::string fragment = "(!![]+[])[!+[]+!+[]+!+[]]";
    // The fragment is 25 bytes long, so 1260 blanks bring the input to 1285, one short of the
    // minimum. The single blank added later is then the only difference between no match and a
    // match.
    std::string input = fragment + std::string(1286 - fragment.size() - 1, ' ');
    EXPECT_EQ(run(input), Verdict{});
    input += ' ';
    // Asserted, so that a wrong padding sum stops the test here and is not mistaken for a fault in
    // the pattern.
    ASSERT_EQ(input.size(), 1286u);
    // The extra parentheses keep the preprocessor from splitting the braced Verdict into two macro
    // arguments at its comma.
    EXPECT_EQ(run(input), (Verdict{{"JSFCK-1"}, 90}));
}

TEST(SsjsInjection, KeyCharacterGateComesBeforeTheSlot) {
    // Any config type other than the rule's own would do: it only has to make get_matches throw
    // once the slot is read.
    const RuleConfig other = NosqlInjectionMongoConfig{};
    using vorelin::evaluation::rules::get_input_traits;
    // Punctuation, but none of the ten key characters: turned away before the slot.
    EXPECT_FALSE(
        kRule.get_matches(other, "a-b c/d", get_input_traits("a-b c/d", InputType::JsonValue)));
    EXPECT_THROW(kRule.get_matches(other, "a.b", get_input_traits("a.b", InputType::JsonValue)),
                 vorelin::Error);
    // Each key character alone lets the input through to the patterns; "_" only as "__" beside
    // an "m", as the one pattern that needs an underscore ("__filename", "__dirname") needs them.
    for (std::string_view input :
         {"zz-.", "zz-\"", "zz-[", "zz-'", "zz-`", "zz-(", "zz-{", "zz-!", "zz-=", "zm__"}) {
        // Each input has to throw by itself. An empty result would mean that the gate drops values
        // which a pattern might still match.
        EXPECT_THROW(kRule.get_matches(other, input, get_input_traits(input, InputType::JsonValue)),
                     vorelin::Error)
            << input;
    }
    // An "O" alone neither: the pattern that needs it needs a "." as well.
    for (std::string_view input : {"zz-_", "zz__", "zz-O"}) {
        // These fail for different reasons: "zz-_" has a single underscore, "zz__" has the pair
        // but no "m", and "zz-O" has no ".".
        EXPECT_FALSE(kRule.get_matches(other, input, get_input_traits(input, InputType::JsonValue)))
            << input;
    }
    // Has an "m" and three underscores, but no two side by side, so counting underscores would not
    // be enough for the gate.
    EXPECT_FALSE(kRule.get_matches(other, "a_b_c_dirname",
                                   get_input_traits("a_b_c_dirname", InputType::JsonValue)));
}

TEST(SsjsInjection, RuleShape) {
    EXPECT_EQ(kRule.get_index(), 7);
    // Types 5, 7 and 12 are refused. The harness does not consult this method, so the payload
    // tests would not notice a change here.
    for (int t = 1; t <= 14; ++t) {
        const bool expected = t != 5 && t != 7 && t != 12;
        EXPECT_EQ(kRule.applies_to_input_type(static_cast<InputType>(t)), expected) << t;
    }
    EXPECT_FALSE(kRule.implements_worth_watching());
}

}  // namespace
