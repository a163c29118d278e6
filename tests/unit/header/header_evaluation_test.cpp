// check_header: the safe exit, the User-Agent verdict and the Referer marking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/evaluation/input_analysis/header.hpp"

namespace {

using namespace vorelin::agent_config::definitions;
using vorelin::evaluation::input_analysis::header::check_header;
using vorelin::evaluation::input_analysis::header::is_user_agent;
using vorelin::evaluation::input_analysis::input::RuleResult;

// "rule-id/score/ids" per result; every header result has the type HeaderValue.
std::vector<std::string> run(std::string_view name, std::string_view value, std::uint64_t mask,
                             bool prefer = false) {
    std::vector<std::string> out;
    for (const RuleResult& r : check_header(name, value, mask, prefer)) {
        EXPECT_EQ(r.input_type, InputType::HeaderValue);
        std::string line =
            std::string(rule_id(r.rule)) + "/" + std::to_string(static_cast<int>(r.score));
        for (auto id : r.matches) line += "/" + std::string(id);
        out.push_back(line);
    }
    return out;
}

using Lines = std::vector<std::string>;

TEST(CheckHeader, SafeHeadersRunNoRule) {
    EXPECT_EQ(run("Content-Type", "application/json", 1023), Lines{});
    // "close" is safe under any name: not even the bot check runs on it.
    EXPECT_EQ(run("User-Agent", "close", 1023), Lines{});
}

TEST(CheckHeader, UserAgentVerdictReplacesEveryOtherResult) {
    // Path traversal runs before the bot blocker and matches; the verdict replaces it, and only
    // the first signature is reported.
    EXPECT_EQ(run("USER-AGENT", "NESSUS ZmEu ../../etc/passwd", 1023),
              Lines{"bot-blocker/90/NESSUS"});
    EXPECT_EQ(run("user-agent", "scan by Nikto/2.1.6", 64), Lines{"bot-blocker/90/Nikto"});
    // An ordinary agent: nothing at all, although path traversal matched the value.
    EXPECT_EQ(run("User-Agent", "Mozilla/5.0 (X11; Linux x86_64) ../../etc/passwd", 1023), Lines{});
    // The rules after the bot blocker do not run on a User-Agent header...
    EXPECT_EQ(run("User-Agent", "__proto__", 64 | 512), Lines{});
    // ...but without the bot blocker the value is evaluated like any header value.
    EXPECT_EQ(run("User-Agent", "__proto__", 512),
              Lines{"prototype-pollution/90/PROTO-POLLUTION-1"});
    EXPECT_EQ(run("User-Agent", "Mozilla ../../etc/passwd", 2),
              Lines{"path-traversal/90/10A-1-0/10A-1-1/3000-12"});
}

TEST(CheckHeader, UserAgentWithoutTheBotBlockerIsAnOrdinaryValue) {
    const char* attack = "1' UNION SELECT 1--";
    EXPECT_EQ(run("User-Agent", attack, 8), Lines{"sql-injection/90/SQLI-UNION-SELECT"});
    // With the bot blocker requested, its verdict (no bot) replaces the SQL result.
    EXPECT_EQ(run("User-Agent", attack, 1023), Lines{});
    EXPECT_EQ(run("X-Custom", attack, 1023), Lines{"sql-injection/90/SQLI-UNION-SELECT"});
}

TEST(CheckHeader, PreferWorthWatchingAnswersFromThePreCheck) {
    EXPECT_EQ(run("X-Custom", "x=(1", 8, true), Lines{"sql-injection/10"});
    EXPECT_EQ(run("X-Custom", "x=(1", 8, false), Lines{});
    EXPECT_EQ(run("X-Custom", "O'Brien", 8, true), Lines{});
    EXPECT_EQ(run("User-Agent", "x=(1", 8 | 64, true), Lines{});
}

TEST(CheckHeader, BotBlockerOnOtherHeadersNeverReports) {
    EXPECT_EQ(run("X-Agent", "NESSUS", 64), Lines{});
    EXPECT_EQ(run("User-Agent2", "NESSUS", 1023), Lines{});
    EXPECT_EQ(run("X-Custom", "__proto__", 64 | 512),
              Lines{"prototype-pollution/90/PROTO-POLLUTION-1"});
}

TEST(CheckHeader, RefererValuesSkipPatternsThatExcludeThem) {
    EXPECT_EQ(run("Referer", "../../etc/passwd", 2), Lines{"path-traversal/90/3000-12"});
    EXPECT_EQ(run("REFERER", "../../etc/passwd", 2), Lines{"path-traversal/90/3000-12"});
    EXPECT_EQ(run("Referrer", "../../etc/passwd", 2),
              Lines{"path-traversal/90/10A-1-0/10A-1-1/3000-12"});
}

TEST(CheckHeader, UserAgentNameIsExact) {
    EXPECT_TRUE(is_user_agent("user-agent"));
    EXPECT_TRUE(is_user_agent("User-Agent"));
    EXPECT_TRUE(is_user_agent("USER-AGENT"));
    EXPECT_FALSE(is_user_agent("user_agent"));
    EXPECT_FALSE(is_user_agent(" user-agent"));
    EXPECT_FALSE(is_user_agent("user-agents"));
    EXPECT_FALSE(is_user_agent(""));
}

}  // namespace
