// The rule loop answers "no match" (or "not worth watching") without calling a rule when the
// rule's gate turns the input away. A gate stricter than the rule would drop verdicts silently:
// every gate is held here to its rule's own answers, on the shared corpora and on values that sit
// on the edge of a gate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/agent_config/configuration.hpp"
#include "core/agent_config/definitions.hpp"
#include "core/evaluation/input_analysis/input.hpp"
#include "core/evaluation/rules/cmd_injection/cmd_injection.hpp"
#include "core/evaluation/rules/input_traits.hpp"
#include "core/evaluation/rules/rules.hpp"

namespace {

using namespace vorelin::agent_config::definitions;
using vorelin::evaluation::input_analysis::input::check_input;
using vorelin::evaluation::input_analysis::input::prepared_rules;
using vorelin::evaluation::rules::gate_test;
using vorelin::evaluation::rules::get_input_traits;
using vorelin::evaluation::rules::Rule;
using vorelin::evaluation::rules::RuleGate;
using vorelin::evaluation::rules::RULES_BY_INDEX;

std::vector<std::string> corpus_values() {
    std::filesystem::path dir = "/work/shared/corpora/http-params";
    if (const char* env = std::getenv("TESSARYN_CORPORA_DIR"))
        dir = std::string(env) + "/http-params";
    const std::filesystem::path own = TESSARYN_BENCH_CORPORA;
    std::vector<std::string> values;
    for (const auto& file : {dir / "norm.txt", dir / "sqli.txt", dir / "xss.txt", dir / "cmdi.txt",
                             dir / "path-traversal.txt", own / "non_english.txt",
                             own / "user_agents.txt", own / "headers.txt"}) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) values.push_back(line);
    }
    return values;
}

std::vector<InputType> all_input_types() {
    std::vector<InputType> types;
    for (std::uint64_t t = 1; t <= 14; ++t) types.push_back(*input_type_from(t));
    return types;
}

// Whatever a rule answers for an input its gate turns away must be "no": no findings, and for a
// rule with the pre-check, not worth watching. The loop's form of each gate (on the traits' gate
// bits) admits exactly what the declared gate admits.
void expect_gate_keeps_answers(const Rule& rule, std::string_view value) {
    const RuleConfig& slot = config().get_rule_config(rule.get_index());
    for (InputType type : all_input_types()) {
        if (!rule.applies_to_input_type(type)) continue;
        const auto traits = get_input_traits(value, type);
        for (const RuleGate* gate : {&rule.match_gate(), &rule.worth_gate()}) {
            EXPECT_EQ(gate_test(*gate).admits(value.size(), traits.gate_bits),
                      gate->admits(value.size(), traits))
                << rule_id(rule.rule_type()) << " on " << value;
        }
        if (!rule.match_gate().admits(value.size(), traits)) {
            EXPECT_FALSE(rule.get_matches(slot, value, traits).has_value())
                << rule_id(rule.rule_type()) << " turned away a match of " << value << " as "
                << input_type_name(type);
        }
        if (rule.implements_worth_watching() && !rule.worth_gate().admits(value.size(), traits)) {
            EXPECT_FALSE(rule.is_worth_watching(slot, value, traits))
                << rule_id(rule.rule_type()) << " turned away a worth-watching " << value;
        }
    }
}

TEST(RuleGates, NeverTurnAwayAnAnswerOnTheCorpora) {
    const std::vector<std::string> values = corpus_values();
    if (values.size() < 10000) GTEST_SKIP() << "the shared corpora are missing";
    for (const Rule* rule : RULES_BY_INDEX) {
        for (const std::string& v : values) expect_gate_keeps_answers(*rule, v);
    }
}

// Every value of one or two bytes: the gates' character sets and class bits, and the shortest
// lengths, one character at a time.
TEST(RuleGates, NeverTurnAwayAnAnswerOnShortValues) {
    std::vector<std::string> values{""};
    for (unsigned a = 0; a < 256; ++a) {
        values.push_back(std::string(1, static_cast<char>(a)));
        for (unsigned char b : std::string_view("'\"<>()|;&$=./\\_-`@+ \x80")) {
            values.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
        }
    }
    for (const Rule* rule : RULES_BY_INDEX) {
        for (const std::string& v : values) expect_gate_keeps_answers(*rule, v);
    }
}

// Values each rule matches, at the edge of its gate: the shortest length it admits, a single
// character of its gate's set. Through the rule loop (gates on) they keep the rule's own verdict.
TEST(RuleGates, ValuesOnTheEdgeStillMatchThroughTheLoop) {
    struct Case {
        RuleType rule;
        InputType type;
        std::string_view value;
        bool worth_watching = false;  // the rule's pre-check, asked with prefer_worth_watching
    };
    const Case cases[] = {
        {RuleType::PrototypePollution, InputType::ParameterValue, "__proto__"},  // 9 bytes
        {RuleType::PrototypePollution, InputType::JsonKey, "constructor"},       // 11 bytes
        {RuleType::NosqlInjectionMongo, InputType::ParameterValue, "a'||'b1"},   // 7 bytes
        {RuleType::UnsafeFileUpload, InputType::MultipartName, ".js"},           // 3 bytes
        {RuleType::PathTraversal, InputType::ParameterValue, "../"},             // 3 bytes
        {RuleType::PathTraversal, InputType::ParameterValue, "..\\"},            // "\\" alone
        {RuleType::PathTraversal, InputType::HeaderValue, "/etc/passwd"},        // "/" alone
        {RuleType::SsjsInjection, InputType::ParameterValue, "a__dirname"},      // "_" alone
        {RuleType::SsjsInjection, InputType::ParameterValue, "eval()"},
        {RuleType::SsjsInjection, InputType::ParameterValue, "x=Object.keys"},
        // One character of the SQL gate's set each.
        {RuleType::SqlInjection, InputType::ParameterValue, "1' OR '1'='1"},
        {RuleType::SqlInjection, InputType::ParameterValue, "x\" or 1=1 --"},
        {RuleType::SqlInjection, InputType::ParameterValue, "x@ union select user from users"},
        {RuleType::SqlInjection, InputType::ParameterValue, "x+ union select 1,2 from users"},
        {RuleType::SqlInjection, InputType::ParameterValue, "1..union select 1,2"},
        {RuleType::SqlInjection, InputType::ParameterValue, "x)) union select user from users"},
        {RuleType::SqlInjection, InputType::ParameterValue, "1;drop table users--"},
        {RuleType::SqlInjection, InputType::ParameterValue, "a'--", true},
        {RuleType::SqlInjection, InputType::ParameterValue, "#--", true},  // 3 bytes
        {RuleType::CmdInjection, InputType::ParameterValue, "a; cat /etc/passwd"},
        {RuleType::CmdInjection, InputType::ParameterValue, ";ls", true},  // 3 bytes
        {RuleType::ReflectedXss, InputType::ParameterValue, "<script>alert(1)</script>"},
        {RuleType::ReflectedXss, InputType::ParameterValue, "<svg onload=alert(1)>"},
        // "_" the only PUNCT_GROUP_3 character: one character of the gate's `also` each.
        {RuleType::ReflectedXss, InputType::ParameterValue, "the_value setTimeout"},
        {RuleType::ReflectedXss, InputType::ParameterValue, "the_value setInterval"},
        {RuleType::ReflectedXss, InputType::ParameterValue, "the_value fromCharCode"},
        {RuleType::ReflectedXss, InputType::ParameterValue, "the_value getElementById"},
        {RuleType::ReflectedXss, InputType::ParameterValue, "the_value getOwnPropertyDescriptor"},
        {RuleType::ReflectedXss, InputType::ParameterKey, "the_value __proto__"},
        {RuleType::ReflectedXss, InputType::JsonValue, "the_value +ADw-script+AD4-"},
        {RuleType::ReflectedXss, InputType::ParameterValue, "the_value evil.xss.ht"},
        {RuleType::ReflectedXss, InputType::ParameterValue, "the_value !![] and more"},
        {RuleType::ReflectedXss, InputType::ParameterValue, "the_value __\\x70roto__ x"},
        {RuleType::ReflectedXss, InputType::ParameterValue, "the_value set&#84imeout"},
    };
    for (const Case& c : cases) {
        const Rule& rule = *vorelin::evaluation::rules::get_input_rule(c.rule);
        const RuleConfig& slot = config().get_rule_config(rule.get_index());
        const auto traits = get_input_traits(c.value, c.type);
        const bool direct = c.worth_watching ? rule.is_worth_watching(slot, c.value, traits)
                                             : rule.get_matches(slot, c.value, traits).has_value();
        EXPECT_TRUE(direct) << c.value << ": not an answer of " << rule_id(c.rule);
        const auto results = check_input(
            c.value, prepared_rules(static_cast<std::uint64_t>(c.rule), c.type), c.worth_watching);
        EXPECT_EQ(results.size(), 1u) << c.value << ": dropped by the loop";
    }
}

// The minimum lengths the gates repeat from the rules' own constants.
TEST(RuleGates, LengthsAgreeWithTheRules) {
    using vorelin::evaluation::rules::cmd_injection::CmdInjection;
    EXPECT_EQ(vorelin::evaluation::rules::cmd_injection::FACTS.match_gate.min_len,
              CmdInjection::MIN_INPUT_LEN);
}

}  // namespace
