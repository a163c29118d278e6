// The rules of this group inside the single-input evaluation: slots taken from the process-wide
// configuration, input types filtered, verdicts in rule order.
#include <gtest/gtest.h>

#include "core/evaluation/input_analysis/input.hpp"

namespace {

using namespace vorelin::agent_config::definitions;
using vorelin::evaluation::input_analysis::input::check_input;
using vorelin::evaluation::input_analysis::input::prepared_rules;
using vorelin::evaluation::input_analysis::input::RuleResult;

struct Expected {
    RuleType rule;
    vorelin::evaluation::input_analysis::input::FindingIds matches;
    double score;
};

void expect_results(std::string_view input, InputType type, std::uint64_t mask,
                    const std::vector<Expected>& expected, bool prefer = false) {
    const auto results = check_input(input, prepared_rules(mask, type), prefer);
    ASSERT_EQ(results.size(), expected.size()) << input;
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].rule, expected[i].rule) << input;
        EXPECT_EQ(results[i].matches, expected[i].matches) << input;
        EXPECT_EQ(results[i].score, expected[i].score) << input;
        EXPECT_EQ(results[i].input_type, type) << input;
    }
}

TEST(RulesOtherEvaluation, VerdictsThroughTheConfiguration) {
    expect_results("../x", InputType::ParameterValue, 2,
                   {{RuleType::PathTraversal, {"10A-1-1"}, 90.0}});
    // Path traversal has no pre-check: preferring one changes nothing.
    expect_results("../x", InputType::ParameterValue, 2,
                   {{RuleType::PathTraversal, {"10A-1-1"}, 90.0}}, true);
    expect_results("../x", InputType::UriPath, 2, {});
    expect_results("a' || 'b", InputType::JsonValue, 32 | 128 | 512,
                   {{RuleType::NosqlInjectionMongo, {"TRUE-CLAUSE-1"}, 10.0}});
    expect_results("require('child_process')", InputType::RawBody, 2 | 32 | 128,
                   {{RuleType::SsjsInjection, {"SSJS-I-NODE-0"}, 90.0}});
    // Only the upload rule (and prototype pollution, which does not match) looks at part names.
    expect_results("shell.php", InputType::MultipartName, 1023,
                   {{RuleType::UnsafeFileUpload, {"UFU-1"}, 90.0}});
    // Of all rules only path traversal and prototype pollution look at JSON keys.
    expect_results("__proto__", InputType::JsonKey, 1023,
                   {{RuleType::PrototypePollution, {"PROTO-POLLUTION-1"}, 90.0}});
    expect_results("__proto__", InputType::Method, 512, {});
}

}  // namespace
