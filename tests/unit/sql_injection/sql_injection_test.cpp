#include "core/evaluation/rules/sql_injection/sql_injection.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/evaluation/rules/input_traits.hpp"
#include "core/evaluation/rules/sql_injection/strip.hpp"
#include "platform/regex.hpp"
#include "platform/utf8.hpp"

namespace {

using namespace vorelin::evaluation::rules;
using sql_injection::SqlInjection;
using vorelin::agent_config::definitions::PathTraversalConfig;
using vorelin::agent_config::definitions::RuleConfig;
using vorelin::agent_config::definitions::SqlInjectionConfig;
using vorelin::evaluation::Finding;
using vorelin::evaluation::InputType;

const SqlInjection kRule;

const RuleConfig& config() {
    static const RuleConfig c = kRule.init();
    return c;
}

InputTraits traits(std::string_view input) {
    return get_input_traits(input, InputType::ParameterValue);
}

// The ids found, or nothing for "no match".
std::optional<std::vector<std::string>> found(std::string_view input) {
    const auto findings = kRule.get_matches(config(), input, traits(input));
    if (!findings) return std::nullopt;
    std::vector<std::string> ids;
    for (const auto& f : *findings) ids.emplace_back(f.id);
    return ids;
}

bool worth_watching(std::string_view input) {
    return kRule.is_worth_watching(config(), input, traits(input));
}

using Ids = std::vector<std::string>;

TEST(SqlInjectionRule, PatternTableCompilesInOrder) {
    const auto& patterns = std::get<SqlInjectionConfig>(config()).patterns;
    const char* ids[] = {"PIDS-SQLI-41C",   "PIDS-SQLI-44A",       "SQLI-UNION-SELECT",
                         "PIDS-SQLI-475",   "PIDS-SQLI-473",       "PIDS-SQLI-48A",
                         "PIDS-SQLI-48D",   "SQLI-TABLE-KEYWORDS", "PIDS-SQLI-48H",
                         "PIDS-SQLI-49B",   "PIDS-SQLI-49F",       "PIDS-SQLI-50",
                         "PIDS-SQLI-51",    "PIDS-SQLI-53",        "PIDS-WAITFOR-DELAY-ATTACK",
                         "PIDS-SQLI-55A",   "PIDS-SQLI-2001",      "SQLI-UPDATE-SET",
                         "SQLI-DBO-SELECT", "PIDS-SQLI-4002",      "PIDS-SQLI-4003",
                         "SQLI-CONCAT-1"};
    ASSERT_EQ(patterns.size(), std::size(ids));
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        EXPECT_EQ(patterns[i].id, ids[i]);
        EXPECT_EQ(patterns[i].kind, 3);
        EXPECT_TRUE(patterns[i].excluded_input_types.empty());
    }
    EXPECT_EQ(std::get<SqlInjectionConfig>(config()).min_len, 3u);
}

TEST(SqlInjectionRule, AttackStrings) {
    struct Case {
        std::string input;
        Ids expected;
    };
    const Case cases[] = {
        // union
        {"1' UNION SELECT 1--", {"SQLI-UNION-SELECT"}},
        {"' UNION ALL SELECT username, password FROM users--", {"SQLI-UNION-SELECT"}},
        {"1' union select null,table_name from information_schema.tables--",
         {"SQLI-UNION-SELECT", "PIDS-SQLI-55A"}},
        // comments as separators
        {"1' UNION/**/SELECT 1", {"SQLI-UNION-SELECT"}},
        {"1'\x1cUNION\x1d\x1eSELECT\x1f"
         "1",
         {"SQLI-UNION-SELECT"}},
        {"x'/**/OR/**/1=1--", {"PIDS-SQLI-44A"}},
        // stacked queries
        {"1'; DROP TABLE users--", {"SQLI-TABLE-KEYWORDS"}},
        {"1; DROP TABLE users--", {"SQLI-TABLE-KEYWORDS"}},
        {"1'; exec xp_cmdshell('dir')--", {"PIDS-SQLI-55A"}},
        {"'; insert into users values (1,'x')--", {"SQLI-TABLE-KEYWORDS", "PIDS-SQLI-2001"}},
        {"'; update users set admin = 1--", {"SQLI-TABLE-KEYWORDS", "SQLI-UPDATE-SET"}},
        // boolean blind
        {"' OR '1'='1", {"PIDS-SQLI-48H"}},
        {"' OR 1=1--", {"PIDS-SQLI-44A", "PIDS-SQLI-48H"}},
        {"admin' or 1=1#", {"PIDS-SQLI-48H"}},
        {"x'\tOR\t'a'='a", {"PIDS-SQLI-48H"}},
        {"1' AND 1=1--", {"PIDS-SQLI-44A"}},
        {"1' having 1=1--", {"PIDS-SQLI-41C", "PIDS-SQLI-44A"}},
        {"' || (select version()) || '", {"PIDS-SQLI-49B"}},
        // time-based blind
        {"1'; WAITFOR DELAY '0:0:5'--", {"PIDS-WAITFOR-DELAY-ATTACK"}},
        {"1' AND (SELECT 1 FROM pg_sleep(5))--", {"PIDS-SQLI-475"}},
        {"1; SELECT pg_sleep(5)", {"PIDS-SQLI-475"}},
        // the break-out point found after other text, and after multi-byte text
        {"\xC3\xA9t\xC3\xA9' UNION SELECT 1--", {"SQLI-UNION-SELECT"}},
    };
    for (const Case& c : cases) {
        const auto ids = found(c.input);
        ASSERT_TRUE(ids.has_value()) << c.input;
        EXPECT_EQ(*ids, c.expected) << c.input;
        EXPECT_EQ(kRule.score(*kRule.get_matches(config(), c.input, traits(c.input))), 90.0);
    }
}

// Values that are not matched: ordinary ones, and attacks the windows never see.
TEST(SqlInjectionRule, NoMatch) {
    const char* cases[] = {
        // ordinary values
        "O'Brien",
        "o'neil",
        "john.doe@example.com",
        "2024-03-15",
        "$19.99",
        "+1 (555) 123-4567",
        "It's a nice day, isn't it?",
        "Don't stop believin'",
        "C++ and C#",
        "rock 'n' roll",
        "\"quoted\" text",
        "a+b=c",
        "abc123",
        "caf\xC3\xA9",
        "",
        "''",
        // no quote, "@", "+", "..", "))" or digit-";": no window at all
        "1 UNION SELECT 1",
        "1 OR 1=1--",
        // the comment begins the window: removal is abandoned and no pattern sees the keywords
        "1'/**/UNION/**/SELECT 1",
        // the keyword before the break-out point is outside the window
        "1 group by 1' --",
        "@var=(select 1)",
        // normalised window below 4 bytes, however long the input
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'1/*x*/",
        // the pattern's text lies beyond the 64 characters of the window
        "' /*aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa*/ UNION SELECT 1",
    };
    for (const char* c : cases) EXPECT_EQ(found(c), std::nullopt) << c;
}

TEST(SqlInjectionRule, Windows) {
    using sql_injection::windows;
    using Views = std::vector<std::string_view>;
    EXPECT_EQ(windows("1' UNION SELECT 1--"), (Views{" UNION SELECT 1--"}));
    EXPECT_EQ(windows("1 UNION SELECT 1"), Views{});
    // "..", "))" and digit-";" windows start at their second character; matches do not overlap.
    EXPECT_EQ(windows("a..b"), (Views{".b"}));
    EXPECT_EQ(windows("f()))x"), (Views{"))x"}));
    EXPECT_EQ(windows("1;x"), (Views{";x"}));
    EXPECT_EQ(windows("'a\"b@c+"), (Views{"a\"b@c+", "b@c+", "c+", ""}));
    EXPECT_EQ(windows("..."), (Views{".."}));
    // A window holds 64 characters, not bytes.
    std::string long_value = "'";
    for (int i = 0; i < 100; ++i) long_value += "\xC3\xA9";
    const auto w = windows(long_value);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].size(), 128u);
    // A non-ASCII decimal digit before ";" still starts the window at the ";".
    EXPECT_EQ(windows("\xD9\xA3;drop"), (Views{";drop"}));
}

TEST(SqlInjectionRule, WindowsStayOnCharacterBoundaries) {
    // Break-out characters next to multi-byte ones (a non-ASCII digit before ";" among them):
    // every window and its normalised form is whole UTF-8 text.
    const char* pieces[] = {
        "'",  "@",  "+",    "..", "))", "1;", "\xD9\xA3;", "\xC3\xA9", "\xF0\x9F\x98\x80",
        "/*", "*/", "\x1c", " ",  "a"};
    std::mt19937 rng(11);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int len = static_cast<int>(rng() % 60);
        for (int i = 0; i < len; ++i) text += pieces[rng() % std::size(pieces)];
        for (std::string_view w : sql_injection::windows(text)) {
            ASSERT_TRUE(vorelin::platform::utf8::is_valid(w)) << text;
            ASSERT_LE(vorelin::platform::utf8::char_count(w), 64u);
            std::string buffer;
            ASSERT_TRUE(vorelin::platform::utf8::is_valid(sql_injection::strip::strip(w, buffer)))
                << text;
        }
        found(text);
    }
}

// The windows as a plain byte loop finds them: the break-out test at every position in turn.
std::vector<std::pair<std::size_t, std::size_t>> reference_windows(std::string_view text) {
    static const auto digit = vorelin::platform::regex::compile(R"re(\d)re");
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const std::size_t n = text.size();
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t pos = 0; pos < n;) {
        const unsigned char b = at(pos);
        std::size_t first = 1, length = 0;
        if (b == '\'' || b == '"' || b == '@' || b == '+') {
            length = 1;
        } else if ((b == '.' || b == ')') && pos + 1 < n && at(pos + 1) == b) {
            length = 2;
            while (b == ')' && pos + length < n && at(pos + length) == ')') ++length;
        } else if (b >= '0' && b <= '9' && pos + 1 < n && at(pos + 1) == ';') {
            length = 2;
        } else if (b >= 0xC0) {
            first = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            if (pos + first < n && at(pos + first) == ';' &&
                re2::RE2::FullMatch(text.substr(pos, first), *digit)) {
                length = first + 1;
            }
        }
        if (length == 0) {
            ++pos;
            continue;
        }
        const std::string_view rest = text.substr(pos + first);
        out.emplace_back(pos + first, vorelin::platform::utf8::prefix_bytes(rest, 64));
        pos += length;
    }
    return out;
}

// Read from a copy of exactly the text's size, so that the sanitizer sees a byte read past its
// end (a multi-byte character cut short by the end of the text, for one).
std::vector<std::pair<std::size_t, std::size_t>> window_spans(std::string_view text) {
    const auto copy = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), copy.get());
    const std::string_view exact(copy.get(), text.size());
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::string_view w : sql_injection::windows(exact)) {
        out.emplace_back(static_cast<std::size_t>(w.data() - exact.data()), w.size());
    }
    return out;
}

// The search for break-outs reads many bytes at a time: it must find what the byte loop finds,
// wherever a break-out falls against its blocks and the text's end, next to others and inside
// malformed UTF-8.
TEST(SqlInjectionRule, WindowsAsTheByteLoopFindsThem) {
    const char* pieces[] = {"'", "\"", "@", "+", "..", "...", ".", "))", ")))))", ")", "1;", "9;",
                            "0", ";",
                            // digits of other scripts, two to four bytes long
                            "\xD9\xA3;", "\xE0\xA5\xA9;", "\xF0\x9D\x9F\x8E;",
                            // other multi-byte characters, whole or cut short, and stray bytes
                            "\xC3\xA9;", "\xC3;", "\xE0;", "\xF0\x9D;", "\xFF;", "\x80;",
                            // a digit without ";", and characters cut short by the end of the text
                            "\xD9\xA3", "\xF0", "\xE0\xA5"};
    // Every piece at every offset, in texts that end right after it or run on.
    for (const std::string_view piece : pieces) {
        for (std::size_t offset = 0; offset <= 40; ++offset) {
            for (std::size_t len = offset + piece.size(); len <= 72; ++len) {
                std::string text(len, 'x');
                text.replace(offset, piece.size(), piece);
                ASSERT_EQ(window_spans(text), reference_windows(text)) << piece << " at " << offset;
            }
        }
    }
    // Texts dense in the bytes break-outs are made of.
    const char bytes[] = "'\"@+.);0159a \xD9\xA3\xE0\xA5\xF0\x9D\x9F\x8E\xC3\xA9\x80\xFF";
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        std::string text(rng() % 100, ' ');
        const unsigned spread = 1 + rng() % (sizeof bytes - 1);  // fewer kinds, longer runs
        for (char& c : text) c = bytes[rng() % spread];
        ASSERT_EQ(window_spans(text), reference_windows(text)) << text;
    }
}

TEST(SqlInjectionRule, WorthWatching) {
    struct Case {
        std::string input;
        bool expected;
    };
    const Case cases[] = {
        {"#A0B1C2", false},  // colour code
        {"#a0b1c2", false},
        {"#A0B1CZ", true},  // not a colour code: goes on, and "#" is a comment opener
        {"--x", true},      // three bytes: only the opening comments count
        {"'a'", false},
        {"x/*", true},
        {"*/x", false},
        {"ab", false},
        {"abc", false},
        {"'abc", true},  // quote opened and not closed
        {"\"abc'", true},
        {"'abc'", false},
        {"'a=(b'", true},  // two counted characters between the quotes
        {"'a=b'", false},  // the quotes themselves are not counted
        {"x=(1", true},
        {"a-b-c", true},
        {"a+b=c", false},
        {"select 1", true},  // keyword
        {"select", false},   // letters only
        {"UNION all", true},
        {"unionized x", false},
        {"x @@version", true},  // counted characters
        {"a */ b", true},       // closing comment
        {"1 or 2", true},       // binary clause
        {"1 and x", true},
        {"x or y", false},
        {"O'Brien", false},
        {"john.doe@example.com", false},
        {"$19.99", false},
        {"caf\xC3\xA9 au lait", false},
    };
    for (const Case& c : cases) EXPECT_EQ(worth_watching(c.input), c.expected) << c.input;
}

TEST(SqlInjectionRule, SlotOfAnotherRule) {
    const RuleConfig other = PathTraversalConfig{};
    const std::string attack = "1' UNION SELECT 1--";
    try {
        kRule.get_matches(other, attack, traits(attack));
        FAIL() << "expected a failure";
    } catch (const vorelin::Error& e) {
        EXPECT_EQ(e.message(), "bad RuleConfig");
    }
    // Letters and digits only are turned away before the slot is looked at.
    EXPECT_EQ(kRule.get_matches(other, "abc123", traits("abc123")), std::nullopt);
}

TEST(SqlInjectionRule, ScoreAndInputTypes) {
    EXPECT_EQ(kRule.score({}), 0.0);
    const Finding attack{"SQLI-UNION-SELECT", 3};
    const Finding other{"X", 1};
    EXPECT_EQ(kRule.score(std::vector<Finding>{other, attack}), 90.0);
    EXPECT_EQ(kRule.score(std::vector<Finding>{other}), 0.0);
    EXPECT_EQ(kRule.get_index(), 3);
    EXPECT_TRUE(kRule.implements_worth_watching());
    for (int t = 1; t <= 14; ++t) {
        const bool applies = t != 5 && t != 7 && t != 12 && t != 14;
        EXPECT_EQ(kRule.applies_to_input_type(static_cast<InputType>(t)), applies) << t;
    }
}

TEST(SqlInjectionRule, LargeHostileInputs) {
    // Every byte a break-out point, every window full of comment openers: bounded work per window.
    std::string value;
    for (int i = 0; i < 5000; ++i) value += "'/*";
    EXPECT_EQ(found(value), std::nullopt);
    EXPECT_TRUE(worth_watching(value));
    // Invalid UTF-8 bytes never fail.
    const std::string bytes = "\xFF'\xC3 UNION SELECT \xE2\x82";
    EXPECT_NO_THROW(found(bytes));
    EXPECT_NO_THROW(worth_watching(bytes));
}

}  // namespace
