/*
 * Checks which path patterns fire on a value, what score they give and which input types the rule
 * accepts. Most tests go through the shared harness, which computes the traits, asks kRule for
 * findings on the slot and scores them, so one comparison covers both ids and score. The slot test
 * calls get_matches directly with another rule's config: whether that call throws shows if the
 * early exit came before the slot was read.
 */
#include "core/evaluation/rules/path_traversal/path_traversal.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "core/error.hpp"
#include "rule_harness.hpp"

namespace {

using namespace vorelin::agent_config::definitions;
using rules_other_test::Ids;
using rules_other_test::Verdict;
using vorelin::evaluation::rules::path_traversal::PathTraversal;

const PathTraversal kRule;

// Built on the first call and then shared, so init() runs once, and not during the start-up of
// namespace-scope objects.
const RuleConfig& slot() {
    static const RuleConfig config = kRule.init();
    return config;
}

Verdict run(std::string_view input, InputType type = InputType::ParameterValue,
            std::string_view header = {}) {
    return rules_other_test::run(kRule, slot(), input, type, header);
}

// Every match expected through this helper scores 90. A list whose findings were all of kind 1
// would score 10 and fail the comparison even with the right ids.
Verdict attack(Ids ids) {
    return Verdict{std::move(ids), 90.0};
}

TEST(PathTraversal, GateLengthAndExclusions) {
    EXPECT_EQ(run("abc123"), Verdict{});
    EXPECT_EQ(run(""), Verdict{});
    EXPECT_EQ(run("/."), Verdict{});  // under 3 bytes
    // "10A-1-0" needs 5 bytes.
    EXPECT_EQ(run("../x"), attack({"10A-1-1"}));
    // UriPath is excluded from the first two patterns and "3000-12" does not match.
    EXPECT_EQ(run("../x", InputType::UriPath), Verdict{});
    EXPECT_EQ(run("/etc/passwd"), attack({"10A-1-0", "3000-12"}));
    EXPECT_EQ(run("/etc/passwd", InputType::UriPath), attack({"3000-12"}));
    // The value of a Referer header (traits input type 0) is excluded like a UriPath...
    EXPECT_EQ(run("/etc/passwd", InputType::HeaderValue, "Referer"), attack({"3000-12"}));
    // The header name is compared without regard to case, but as a whole: "Referrer" below, one
    // letter longer, keeps the full set of patterns.
    EXPECT_EQ(run("/etc/passwd", InputType::HeaderValue, "rEfErEr"), attack({"3000-12"}));
    // ...while other header values are not.
    EXPECT_EQ(run("/etc/passwd", InputType::HeaderValue, "Referrer"),
              attack({"10A-1-0", "3000-12"}));
    // With no header name given, the value counts as an ordinary header value and "10A-1-0" still
    // applies.
    EXPECT_EQ(run("/etc/passwd", InputType::HeaderValue), attack({"10A-1-0", "3000-12"}));
}

// Letters and digits are answered from the traits before the slot is even looked at.
TEST(PathTraversal, TextWithoutASeparatorNeverTouchesTheSlot) {
    // A config of the wrong type acts as a tripwire: code that reads the slot throws, so an empty
    // result proves that the rule returned earlier.
    const RuleConfig other = SqlInjectionConfig{};
    const auto traits = vorelin::evaluation::rules::get_input_traits("abc123", InputType::JsonKey);
    EXPECT_FALSE(kRule.get_matches(other, "abc123", traits).has_value());
    // Blanks and punctuation without a separator: no pattern can match either.
    for (std::string_view text : {"summer blue cart", "a.b-c_d", "....", "%2e%2e%2f"}) {
        const auto plain = vorelin::evaluation::rules::get_input_traits(text, InputType::JsonKey);
        EXPECT_FALSE(kRule.get_matches(other, text, plain).has_value()) << text;
    }
    // Slash and backslash both count as separators, so either one carries the input as far as the
    // slot.
    for (std::string_view text : {"../x", "..\\x"}) {
        const auto separated =
            vorelin::evaluation::rules::get_input_traits(text, InputType::JsonKey);
        // Caught by hand so that the message can be compared too. ADD_FAILURE records the miss and
        // lets the loop go on to the next text.
        try {
            kRule.get_matches(other, text, separated);
            ADD_FAILURE() << "expected a failure on " << text;
        } catch (const vorelin::Error& e) {
            EXPECT_EQ(e.message(), "bad RuleConfig");
        }
    }
}

TEST(PathTraversal, RealPayloads) {
    struct Case {
        std::string_view input;
        Ids expected;
    };
    // Ids are compared as a vector, so they must be listed in the order in which get_matches
    // returns them, not just as a set.
    const Case cases[] = {
        {"/../../../../../../../../etc/passwd", {"10A-1-0", "10A-1-1", "3000-12"}},
        {"....//....//....//etc/passwd", {"10A-1-0", "10A-1-1", "3000-12"}},
        {"file:/etc/passwd", {"10A-1-0", "3000-12"}},
        {"file:///etc/shadow", {"10A-1-0", "3000-12"}},
        {"mailto :\u00A0/x", {"10A-1-0"}},  // \s is Unicode white space
        {"/etc///hosts", {"10A-1-0", "3000-12"}},
        {"/var/log/apache2/access.log", {"10A-1-0", "10A-1-1"}},
        {"/%systemroot%/win.ini", {"10A-1-0"}},
        {"..\\..\\..\\windows\\win.ini", {"10A-1-1"}},
        {"c:\\boot.ini", {"10A-1-1"}},
        {"C:\\Program Files (x86)\\App\\app.exe", {"10A-1-1"}},
        {"C:\\PROGRA~1\\x", {"10A-1-1"}},
        {"C:\\progra~\u0661\\x", {"10A-1-1"}},  // \d is any decimal digit
        {"C:\\Users\\bob\\AppData\\LocalLow\\Microsoft\\x", {"10A-1-1"}},
        {"\\\\fileserver01\\share$\\secret.txt", {"10A-1-1"}},
        {"//?/C:/Windows/System32/", {"10A-1-1"}},
        {"/$MFT", {"10A-1-1"}},
        {"/inetpub/wwwroot/web.config", {"10A-1-1"}},
        {"/WEB-INF/web.xml", {"3000-12"}},
        {"\\WEB-INF\\classes\\", {"3000-12"}},
        {"..%2f..%2fetc%2fpasswd", {}},  // values arrive decoded; this one is not a path
        {"/web-inf/web.xml", {}},        // "WEB-INF" is case-sensitive
        // Ordinary values.
        {"c/ caridad s/n", {}},
        {"http://example.com/index.html?q=1", {}},
        {"tufts3@joll.rs", {}},
        {"3.14", {}},
        {"a/b.c", {}},
        {"19:30 - 21:00", {}},
        {"/api/v1/users/42", {}},
    };
    for (const Case& c : cases) {
        // An empty list has to become a default Verdict with score 0, since attack({}) would carry
        // 90 and could not equal "no match".
        const Verdict expected = c.expected.empty() ? Verdict{} : attack(c.expected);
        EXPECT_EQ(run(c.input), expected) << c.input;
    }
}

TEST(PathTraversal, ScoreIsSharedWithTheCommandRule) {
    using vorelin::evaluation::match_engine::Finding;
    const Finding kind1{"X", 1}, kind2{"Y", 2}, kind3{"Z", 3}, kind0{"W", 0};
    EXPECT_EQ(kRule.score(std::vector<Finding>{}), 0.0);
    EXPECT_EQ(kRule.score(std::vector<Finding>{kind0}), 0.0);
    EXPECT_EQ(kRule.score(std::vector<Finding>{kind1}), 10.0);
    // Scores are not added up: kinds 1 and 3 together give 90, not 100, and a finding of kind 0
    // alone gives nothing.
    EXPECT_EQ(kRule.score(std::vector<Finding>{kind1, kind3}), 90.0);
    EXPECT_EQ(kRule.score(std::vector<Finding>{kind2}), 90.0);
}

TEST(PathTraversal, InputTypes) {
    // The harness calls get_matches without asking applies_to_input_type, so only this loop covers
    // the accepted types: 7, 12 and 14 are refused.
    for (int t = 1; t <= 14; ++t) {
        const bool expected = t != 7 && t != 12 && t != 14;
        EXPECT_EQ(kRule.applies_to_input_type(static_cast<InputType>(t)), expected) << t;
    }
    EXPECT_FALSE(kRule.implements_worth_watching());
}

}  // namespace
