/*
 * Exercises the whole rule, from the gates on the received input through decoding and matching to
 * the score. Most tests take one path: `check` hands each input to `ids`, which computes its
 * traits, calls `get_matches` with the shared configuration and reduces the findings to their ids,
 * in order. Since a single row can reach the threshold and end the search, the expected lists hold
 * one id or none. The remaining tests look at the gate's character set, the configuration error,
 * the scoring and the loop that runs rules, and the last ones feed in very large and random
 * inputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <random>

#include "core/error.hpp"
#include "core/evaluation/input_analysis/input.hpp"
#include "core/evaluation/rules/input_traits.hpp"
#include "core/evaluation/rules/reflected_xss/matcher.hpp"
#include "core/evaluation/rules/reflected_xss/reflected_xss.hpp"

namespace {

using namespace vorelin::agent_config::definitions;
using vorelin::evaluation::input_analysis::input::FindingIds;
using vorelin::evaluation::match_engine::Finding;
using vorelin::evaluation::match_engine::Findings;
using vorelin::evaluation::rules::get_input_traits;
using vorelin::evaluation::rules::reflected_xss::contains_short_vector;
using vorelin::evaluation::rules::reflected_xss::ReflectedXss;

const ReflectedXss& rule() {
    static const ReflectedXss r;
    return r;
}

// Its initialiser calls `rule()`, so the rule exists before its configuration, whichever of the
// two a test asks for first.
const RuleConfig& slot() {
    static const RuleConfig config = rule().init();
    return config;
}

// The finding ids for `input` as a parameter value; empty for "no match".
std::vector<std::string_view> ids(std::string_view input) {
    // The traits describe the input as received, before anything is decoded.
    const auto findings =
        rule().get_matches(slot(), input, get_input_traits(input, InputType::ParameterValue));
    std::vector<std::string_view> out;
    if (findings) {
        // Without this check, a result that is present but empty would look the same as no match
        // in the returned list.
        EXPECT_FALSE(findings->empty());
        for (const Finding& f : *findings) out.push_back(f.id);
    }
    return out;
}

using Ids = std::vector<std::string_view>;

struct Case {
    std::string input;
    Ids expected;
};

// A mismatch does not stop the loop, so one run reports every failing case, each with its input.
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(ids(c.input), c.expected) << c.input;
}

TEST(ReflectedXss, RuleVocabulary) {
    EXPECT_EQ(rule().get_index(), 2);
    EXPECT_EQ(rule().rule_type(), RuleType::ReflectedXss);
    EXPECT_FALSE(rule().implements_worth_watching());
    std::vector<int> types;
    // The types are made from plain numbers, so this pins the numeric values the rule accepts as
    // well as how many there are.
    for (int t = 1; t <= 14; ++t) {
        if (rule().applies_to_input_type(static_cast<InputType>(t))) types.push_back(t);
    }
    EXPECT_EQ(types, (std::vector<int>{6, 8, 9, 10, 11, 13}));
}

// One input for each row, in table order. An input must reach its own row before any other that
// could fire, because the first finding worth 90 ends the search.
TEST(ReflectedXss, EachRowFiresOnItsOwn) {
    check({
        {"onclick=alert(1)", {"BAD-EVENT_HANDLERS-1"}},
        {"x={}.\"foo bar baz\");//", {"ANGULAR-CONTEXT-BREAK"}},
        {"window.alert(1)", {"BAD-JS-OBJECT"}},
        {"<script>", {"PIDS-XSS-38A"}},
        {"background-image:url(//evil.example/x.png)", {"CSS-REMOTE-URL-1"}},
        {"background:no-repeat url(//evil/x.png)", {"CSS-REMOTE-URL-2"}},
        {"@import 'http://evil.example/x.css';", {"STYLE-IMPORTS"}},
        {"x = prompt('hello there')", {"BAD-JS-FUNCTION-CALL-1"}},
        {"alert`document cookie stolen`", {"BAD-JS-FUNCTION-CALL-2"}},
        {"x=function('return 1')()", {"EVALUATORS-XSS-3"}},
        {"function (a) { return a }", {"EVALUATORS-XSS-Function-Definitions"}},
        {"(x) => {return x+1}", {"EVALUATORS-XSS-Lambda-Definitions"}},
        {"data:text/html;base64,PHNjcmlwdD4=", {"DATA-URI-1"}},
        {"javascript:void(0)", {"TESSARYN-XSS-KEYWORDS-1"}},
        {"setTimeout('x', 100)", {"TESSARYN-XSS-KEYWORDS-2"}},
    });
}

// The length limit is shown by a pair: "<embed src=x>" is 13 bytes and holds no short vector, so
// it is dropped, while the same text with four blanks is 17 bytes and goes on to match.
TEST(ReflectedXss, GatesBeforeAnyMatching) {
    check({
        // None of the ten class characters: nothing else matters.
        {"alert 1 javascript", {}},
        {std::string(100, 'a') + " javascript alert window.alert", {}},
        // Up to 16 bytes the input needs a short vector.
        {"<embed src=x>", {}},
        {"<embed src=x>    ", {"PIDS-XSS-38A"}},
        {"<script>", {"PIDS-XSS-38A"}},
        {"ONCLICK = x", {"BAD-EVENT_HANDLERS-1"}},
        {"\\u0061lert(1)", {"BAD-JS-FUNCTION-CALL-1"}},  // "\u" is a short vector
        {"a<b and c>d", {}},
    });
    // Called directly, the check ignores letter case and finds a vector anywhere in the text, even
    // at its very end.
    EXPECT_TRUE(contains_short_vector("x<SCRIPT"));
    EXPECT_TRUE(contains_short_vector("JavaScript:"));
    EXPECT_TRUE(contains_short_vector("a\\u"));
    EXPECT_FALSE(contains_short_vector("<embed src=x>"));
    EXPECT_FALSE(contains_short_vector(""));
}

// The gate's `also` clause keeps out inputs whose only PUNCT_GROUP_3 character is "_". It holds as
// long as each row needs one of its characters in the input as received: a required character, or
// one every keyword of the row holds (a letter only where the row compares the keyword as written),
// and as long as the decoders, which can make any keyword, need one of them too.
TEST(ReflectedXss, GateAlsoClauseCoversEveryRow) {
    using vorelin::evaluation::rules::AsciiSet;
    using vorelin::evaluation::rules::reflected_xss::XssPatternDefinition;
    namespace match_functions = vorelin::evaluation::rules::reflected_xss::match_functions;
    const AsciiSet also = vorelin::evaluation::rules::reflected_xss::FACTS.match_gate.also.chars;
    // The set is only asked about ASCII, so the range test has to come first.
    const auto in_also = [&](char32_t c) { return c < 128 && also[c]; };
    // A JavaScript escape starts with a backslash and an HTML reference with "&", so decoded text
    // cannot appear without one of them in the received input.
    EXPECT_TRUE(in_also('\\') && in_also('&'));
    for (const XssPatternDefinition& row :
         vorelin::evaluation::rules::reflected_xss::xss_pattern_definitions()) {
        // All of these characters must be present for the row to run, so a single one in the set
        // is enough.
        bool covered = row.required_all &&
                       std::any_of(row.required_all->begin(), row.required_all->end(), in_also);
        // Here any one character opens the row, so each must be in the set. The test for an empty
        // list is needed because `all_of` is true for one, which would count the row as covered
        // for no reason.
        covered =
            covered || (row.required_any && !row.required_any->empty() &&
                        std::all_of(row.required_any->begin(), row.required_any->end(), in_also));
        // The last resort is the keywords, and each of them must hold a suitable character, since
        // any one of them can trigger the row.
        if (!covered && row.keywords) {
            // This match function compares exact bytes, so a letter of the keyword must occur in
            // the input in that same case. For other rows the input may hold the other case, and a
            // letter proves nothing.
            const bool as_written = row.match_function == &match_functions::ensure_case_sensitive;
            covered = std::all_of(row.keywords->begin(), row.keywords->end(), [&](auto keyword) {
                return std::any_of(keyword.begin(), keyword.end(), [&](char c) {
                    // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61).
                    // The neighbours stay outside the range: '@' becomes 0x60, '[' becomes 0x7B
                    // and '_' becomes 0x7F.
                    const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
                    return in_also(static_cast<unsigned char>(c)) && (as_written || !letter);
                });
            });
        }
        EXPECT_TRUE(covered) << row.id;
    }
}

// The search goes on after the end of a keyword even when its check fails. In "document.body(1)"
// the longer keyword is taken and does not qualify, so "document" is never tried there, although
// ".body(1)" after it would read as a method call.
TEST(ReflectedXss, KeywordOrderAndNonOverlappingOccurrences) {
    check({
        // The first firing ends the search: "alert" is never examined.
        {"onclick=alert(1)", {"BAD-EVENT_HANDLERS-1"}},
        // "onafterprint" hides the "print" inside it, and "('a')" is no event-handler value.
        {"xonafterprint('a')", {}},
        // Case matters only for the case-sensitive row.
        {"settimeout('x', 100)", {}},
        {"setTimeout('x', 100)", {"TESSARYN-XSS-KEYWORDS-2"}},
        // "document.body" wins over "document"; ".body.appendChild(x)" would not qualify.
        {"document.body.appendChild(x)", {"BAD-JS-OBJECT"}},
        {"document.body(1)", {}},
        // "constructor" (a function) is listed before "constructor.constructor".
        {"{{constructor.constructor('alert(1)')()}}", {"BAD-JS-FUNCTION-CALL-1"}},
        {"x=constructor.constructor`a`;", {"BAD-JS-FUNCTION-CALL-2"}},
        // ".constructor." starts one byte earlier than "constructor" and wins.
        {"x.constructor.constructor`a`;", {"TESSARYN-XSS-KEYWORDS-2"}},
    });
}

// The escaped script tag decodes to "<script>", yet the finding comes from "alert(1)": the
// received text has no "<", so the tag row stays out even though the decoded text would satisfy
// it.
TEST(ReflectedXss, DecodesBeforeMatchingButGatesOnTheReceivedInput) {
    check({
        // Decodes to "<iframe src=x>", but the received input has no "<".
        {"&lt;iframe src=x&gt;", {}},
        {"&lt;script&gt;alert(1)&lt;/script&gt;", {"BAD-JS-FUNCTION-CALL-1"}},
        {"&#x6A;avascript:alert(1)", {"TESSARYN-XSS-KEYWORDS-1"}},
        {"\\x61lert(document.domain)", {"BAD-JS-FUNCTION-CALL-1"}},
        {"\\u{61}lert`x`  and more", {"BAD-JS-FUNCTION-CALL-2"}},
        // JavaScript first, then HTML on its result.
        {"\\x6aavascript&colon;alert(1)", {"TESSARYN-XSS-KEYWORDS-1"}},
        // Only letters are decoded from escapes, so no reference appears.
        {"\\x26lt;script\\x26gt;alert", {}},
        // No "&" with ";" or "#": the reference decoder is not tried.
        {"&lpar;alert&rpar; is fine", {}},
    });
}

// Many of these inputs could satisfy several rows, and the expected id is the one whose keyword
// qualifies first. In "<iframe src=javascript:alert(1)>" the tag name comes before "javascript:",
// so the tag row is reported.
TEST(ReflectedXss, RealPayloads) {
    check({
        {"<script>alert(1)</script>", {"PIDS-XSS-38A"}},
        {"<img src=x onerror=alert(1)>", {"BAD-EVENT_HANDLERS-1"}},
        {"<svg/onload=alert(1)>", {"BAD-EVENT_HANDLERS-1"}},
        {"<body onload=alert('XSS')>", {"BAD-EVENT_HANDLERS-1"}},
        {"\" autofocus onfocus=alert(1) x=\"", {"BAD-EVENT_HANDLERS-1"}},
        {"<a ng-click=\"$event.view.alert(1)\">", {"BAD-EVENT_HANDLERS-1"}},
        {"javascript:alert(document.cookie)", {"TESSARYN-XSS-KEYWORDS-1"}},
        {"<a href=\"javascript:alert(1)\">x</a>", {"TESSARYN-XSS-KEYWORDS-1"}},
        {"<script src=//x.xss.ht></script>", {"PIDS-XSS-38A"}},
        {"\"><img src=//abc.xss.ht>", {"TESSARYN-XSS-KEYWORDS-1"}},
        {"<iframe src=javascript:alert(1)>", {"PIDS-XSS-38A"}},
        {"<object data=\"data:text/html;base64,PHNjcmlwdD4=\">", {"PIDS-XSS-38A"}},
        {"<div style=\"background-image: url(javascript:alert(1))\">", {"CSS-REMOTE-URL-1"}},
        {"<div style=\"width: expression(alert(1))\">", {"TESSARYN-XSS-KEYWORDS-1"}},
        {"<style>@import 'http://evil.example/x.css';</style>", {"STYLE-IMPORTS"}},
        {"';alert(String.fromCharCode(88,83,83))//", {"BAD-JS-FUNCTION-CALL-1"}},
        {"top['al'+'ert'](1)", {"BAD-JS-OBJECT"}},
        {"self[/alert/.source](document.domain)", {"BAD-JS-OBJECT"}},
        {"globalThis[`ev`+`al`]('x')", {"BAD-JS-OBJECT"}},
        {"+ADw-script+AD4-alert(1)+ADw-/script+AD4-", {"TESSARYN-XSS-KEYWORDS-2"}},
        {"__proto__[isAdmin]=true", {"TESSARYN-XSS-KEYWORDS-2"}},
        {"{{$on.constructor('alert(1)')()}}", {"TESSARYN-XSS-KEYWORDS-2"}},
        {"x=[].constructor.prototype;", {"TESSARYN-XSS-KEYWORDS-2"}},
        {"<img src=x onerror=\"&#97;&#108;&#101;&#114;&#116;(1)\">", {"BAD-EVENT_HANDLERS-1"}},
        {"&#60;img src=x onerror=alert(1)&#62;", {"BAD-EVENT_HANDLERS-1"}},
        {"eval(atob('YWxlcnQoMSk='))", {"BAD-JS-FUNCTION-CALL-1"}},
        {"x=>{alert(1)}", {"EVALUATORS-XSS-Lambda-Definitions"}},
        {"a = b => {c}; // arrow", {"EVALUATORS-XSS-Lambda-Definitions"}},
        {"{}.\")-alert(1)//", {"ANGULAR-CONTEXT-BREAK"}},
    });
}

// Several of these contain a keyword and still give nothing, because what surrounds it does not
// fit the row: "x => y" has the arrow but not the braces that follow it in the lambda inputs that
// match.
TEST(ReflectedXss, OrdinaryValuesWithPunctuation) {
    check({
        {"a<b and c>d", {}},
        {"2 < 3 and 5 > 4 (basic maths)", {}},
        {"Hello, world! How are you today? I'm fine (thanks).", {}},
        {"https://example.com/search?q=shoes&page=2", {}},
        {"{\"name\": \"John\", \"age\": 30, \"tags\": [\"a\", \"b\"]}", {}},
        {"The function of this organ is to filter (mostly) blood.", {}},
        {"price: 10 USD; tax: 2 USD", {}},
        {"email=john_doe@example.com", {}},
        {"Tom & Jerry; the show", {}},
        {"onion rings (large); online order", {}},
        {"SELECT name FROM users WHERE id = 'x'", {}},
        {"C:\\Users\\me\\Documents\\notes.txt", {}},
        {"x => y", {}},
        {"<3 you", {}},
        // Ordinary prose can still read as a call: the keyword, "(" and a word.
        {"Please confirm (yes/no): is this the top option?", {"BAD-JS-FUNCTION-CALL-1"}},
        {"Press print (Ctrl+P) to keep a copy", {"BAD-JS-FUNCTION-CALL-1"}},
    });
}

// A configuration of another rule is noticed only when matching is about to start. The first input
// has no class character and the second is short without a short vector, so both return no match;
// "<script>" passes both gates and throws.
TEST(ReflectedXss, BadRuleConfigOnlyAfterTheGates) {
    const RuleConfig other = MethodTamperingConfig{};
    const auto traits = [](std::string_view s) {
        return get_input_traits(s, InputType::ParameterValue);
    };
    EXPECT_EQ(rule().get_matches(other, "no class characters", traits("no class characters")),
              std::nullopt);
    EXPECT_EQ(rule().get_matches(other, "<embed src=x>", traits("<embed src=x>")), std::nullopt);
    try {
        // The result is dropped on purpose: only the exception counts, and the next line fails the
        // test if none comes.
        rule().get_matches(other, "<script>", traits("<script>"));
        FAIL() << "no failure";
    } catch (const vorelin::Error& e) {
        EXPECT_EQ(e.message(), "bad RuleConfig");
    }
}

// The score is not a sum over findings. Two of kind 2 give 10, just as one does, while kind 2
// together with kind 0 or 1 gives 90, and kind 3 is enough alone.
TEST(ReflectedXss, ScoreFromKinds) {
    auto score = [](std::vector<std::uint8_t> kinds) {
        std::vector<Finding> findings;
        // Every finding gets the same id, so the kinds are all that varies.
        for (auto k : kinds) findings.push_back({"X", k});
        return rule().score(findings);
    };
    EXPECT_EQ(score({}), 0.0);
    EXPECT_EQ(score({3}), 90.0);
    EXPECT_EQ(score({2}), 10.0);
    EXPECT_EQ(score({2, 2}), 10.0);
    EXPECT_EQ(score({2, 0}), 90.0);
    EXPECT_EQ(score({1, 2}), 90.0);
    EXPECT_EQ(score({0}), 0.0);
    EXPECT_EQ(score({1}), 10.0);
    EXPECT_EQ(score({0, 1}), 10.0);
    const auto findings =
        rule().get_matches(slot(), "<script>", get_input_traits("<script>", InputType::JsonValue));
    // Stops the test here, because the lines below dereference the result.
    ASSERT_TRUE(findings);
    // Ties both halves together: a row scoring 90 is reported as kind 3, and kind 3 is turned back
    // into 90.
    EXPECT_EQ(*findings, (Findings{{"PIDS-XSS-38A", 3}}));
    EXPECT_EQ(rule().score(*findings), 90.0);
}

// No time is measured. A check that became quadratic would show up as a test that takes far too
// long, not as a failed expectation.
TEST(ReflectedXss, HostileInputsStayLinear) {
    // Many keyword occurrences whose checks would each read to the end of the text.
    const std::size_t n = 100'000;
    // The prefix puts "{", ")" and "}" into the input but ahead of every keyword. Asking whether
    // they are present cannot rule the input out, and none of them is found after any "function(".
    std::string functions = "{)}";
    for (std::size_t i = 0; i < n; ++i) functions += "function(";
    EXPECT_EQ(ids(functions), Ids{});

    std::string alerts = "`";
    for (std::size_t i = 0; i < n; ++i) alerts += "alert ";
    EXPECT_EQ(ids(alerts), Ids{});
    EXPECT_EQ(ids(alerts + "`"), Ids{});  // one backquote after each "alert" is not enough
    // The second backquote completes the pair, so the same long text now matches; this shows that
    // the empty results above do not come from giving up on long input.
    EXPECT_EQ(ids(alerts + "``"), Ids{"BAD-JS-FUNCTION-CALL-2"});

    std::string chains = ";";
    // Each "window[" sits inside the line comment of the chain before it, so the chains overlap
    // and all run towards the end of the text.
    for (std::size_t i = 0; i < n; ++i) chains += "1+//window[\n";
    EXPECT_EQ(ids(chains), Ids{});
    EXPECT_EQ(ids(chains + "]"), Ids{"BAD-JS-OBJECT"});

    // The "#" and ";" are there so that decoding references is tried at all. No digits follow the
    // "#", so the long run of "&" yields nothing.
    std::string references = std::string(1'000'000, '&') + "#;";
    EXPECT_EQ(ids(references), Ids{});

    std::string comments = ";";
    for (std::size_t i = 0; i < n; ++i) comments += "window[/*";
    EXPECT_EQ(ids(comments), Ids{});
    EXPECT_EQ(ids(comments + "*/]"), Ids{"BAD-JS-OBJECT"});
}

TEST(ReflectedXss, ThroughTheRuleLoop) {
    using vorelin::evaluation::input_analysis::input::check_input;
    using vorelin::evaluation::input_analysis::input::prepared_rules;
    // Equal to 1 << 2, where 2 is the value `get_index()` returns for this rule.
    constexpr std::uint64_t xss = 4;
    const auto results = check_input("<img src=x onerror=alert(1)>",
                                     prepared_rules(xss, InputType::UrlParameter), false);
    // Stops the test unless there is exactly one result, since the next lines read the first
    // element.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].matches, (FindingIds{"BAD-EVENT_HANDLERS-1"}));
    EXPECT_EQ(results[0].score, 90.0);
    EXPECT_EQ(results[0].rule, RuleType::ReflectedXss);
    // Not a type the rule looks at.
    EXPECT_TRUE(
        check_input("<script>", prepared_rules(xss, InputType::CookieValue), false).empty());
    // The type is accepted here but the text matches nothing, and a rule without a match leaves no
    // entry in the results.
    EXPECT_TRUE(
        check_input("a<b and c>d", prepared_rules(xss, InputType::ParameterValue), false).empty());
}

TEST(ReflectedXss, AnyBytesAreHandled) {
    // Malformed UTF-8, NULs and the characters every decoder and match function looks for.
    static constexpr char kBytes[] =
        "<>=\"'`();:_[]{}.+/*&#\\ \n\t\0uxXa16;\x80\xbf\xc3\xe3\x80\xf4\xff";
    // The array contains a NUL, so the length is passed explicitly; a constructor that stops at
    // the first NUL would lose everything after it. Subtracting 1 leaves out the literal's own
    // terminator.
    const std::string alphabet(kBytes, sizeof kBytes - 1);
    // The fixed seed repeats the same inputs on each run with the same library, so the round
    // number printed on failure is enough to find the input again.
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 80);
    const std::vector<std::string> words = {"window[", "script",    "onload", "function",
                                            "alert",   "\\u{61}",   "&#x3c;", "=>",
                                            "data:",   "setTimeout"};
    std::uniform_int_distribution<std::size_t> pick_word(0, words.size() - 1);
    for (int round = 0; round < 20'000; ++round) {
        std::string input;
        const std::size_t n = length(rng);
        // `n` is a lower limit, not an exact length: a word added at 79 bytes can take the input
        // to 89. When `n` is 0 the input stays empty, which is a case worth having.
        while (input.size() < n) {
            // About one step in four adds a whole word, because single random bytes would hardly
            // ever spell a keyword and the checks behind the keyword search would go unused.
            if (rng() % 4 == 0) {
                input += words[pick_word(rng)];
            } else {
                input += alphabet[pick(rng)];
            }
        }
        // No particular verdict is expected. The input must not cause an exception, and `ids`
        // still checks that a match carries at least one finding.
        EXPECT_NO_THROW(ids(input)) << round;
    }
}

}  // namespace
