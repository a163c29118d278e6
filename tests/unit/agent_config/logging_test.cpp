// Level names, log specifications, the line format, input rendering and the poisoning lock.
#include "core/agent_config/logging.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using namespace vorelin::agent_config::logging;
using vorelin::agent_config::definitions::InputType;

TEST(Logging, LevelNamesIgnoreAsciiCaseOnly) {
    const struct {
        const char* text;
        std::optional<Level> level;
    } cases[] = {
        {"error", Level::Error},   {"Warn", Level::Warn},   {"INFO", Level::Info},
        {"dEbUg", Level::Debug},   {"trace", Level::Trace}, {"off", std::nullopt},
        {"OFF", std::nullopt},     {"", std::nullopt},      {"verbose", std::nullopt},
        {"warning", std::nullopt}, {" info", std::nullopt}, {"\xC4\xB1nfo", std::nullopt},
    };
    // "off" and "warning" give nullopt here although a log specification accepts both words. The
    // last row starts with a dotless i (U+0131), whose Unicode upper case is a plain I, so case
    // folding beyond ASCII could take it for "info".
    for (const auto& c : cases) EXPECT_EQ(parse_level(c.text), c.level) << c.text;
    EXPECT_EQ(level_name(Level::Warn), "WARN");
    EXPECT_EQ(level_name(Level::Trace), "TRACE");
}

TEST(LogSpecification, ParsesLevelsAndTargetFilters) {
    const struct {
        const char* text;
        Level max;
        std::vector<std::pair<const char*, Level>> levels;  // target -> admitted level
    } cases[] = {
        {"", Level::Off, {{"vorelin::agent_config::logging", Level::Off}}},
        {"  ", Level::Off, {{"a", Level::Off}}},
        {"debug", Level::Debug, {{"anything::at::all", Level::Debug}}},
        {"warn,vorelin::evaluation=trace",
         Level::Trace,
         {{"vorelin::evaluation", Level::Trace},
          {"vorelin::evaluation::rules::sql_injection", Level::Trace},
          {"vorelin::evaluationx", Level::Warn},
          {"tessaryn_c::panic_error", Level::Warn}}},
        {"vorelin=info, vorelin::evaluation::rules = OFF",
         Level::Info,
         {{"vorelin::agent_config::agent_init", Level::Info},
          {"vorelin::evaluation::rules::cmd_injection", Level::Off},
          {"tessaryn_c::method_tampering", Level::Off}}},
        {"info,error,", Level::Error, {{"x", Level::Error}}},  // the last bare level wins
        // The names hosts know from other logging libraries.
        {"Critical,a=WARNING,b=err",
         Level::Warn,
         {{"x", Level::Error}, {"a", Level::Warn}, {"b", Level::Error}}},
        {"a=debug,a=error", Level::Error, {{"a::b", Level::Error}}},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto spec = LogSpecification::parse(c.text, error);
        ASSERT_TRUE(spec) << c.text << ": " << error;
        // The maximum is the most verbose level found in the bare level and the filters together:
        // "warn,vorelin::evaluation=trace" gives Trace, while "Critical,a=WARNING,b=err" gives
        // Warn because of its first filter.
        EXPECT_EQ(spec->max_level(), c.max) << c.text;
        for (const auto& [target, level] : c.levels) {
            // A filter covers its target and whatever follows it after "::", so
            // vorelin::evaluationx falls back to the bare warn. Under "vorelin=info,
            // vorelin::evaluation::rules = OFF" both filters cover the cmd_injection target and
            // the narrower one decides, giving Off. A target that no filter covers gets Off when
            // there is no bare level.
            EXPECT_EQ(spec->level_for(target), level) << c.text << " / " << target;
        }
    }
}

TEST(LogSpecification, RejectsUnknownLevelsAndMissingTargets) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"verbose", "invalid log specification \"verbose\": unknown level \"verbose\""},
        {"info,a=loud", "invalid log specification \"info,a=loud\": unknown level \"loud\""},
        {"a=", "invalid log specification \"a=\": unknown level \"\""},
        {"=debug", "invalid log specification \"=debug\": no target in \"=debug\""},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(LogSpecification::parse(c.text, error)) << c.text;
        // The message quotes the whole specification first and then the part that failed. An empty
        // level after "=" is an error, unlike an empty specification, which parses as Off.
        EXPECT_EQ(error, c.error);
    }
}

TEST(LogSpecification, AdmitsUpToTheTargetsLevelAndNeverOff) {
    std::string error;
    const auto spec = LogSpecification::parse("info,noisy=error", error);
    ASSERT_TRUE(spec);
    EXPECT_TRUE(spec->admits(Level::Info, "quiet"));
    EXPECT_FALSE(spec->admits(Level::Debug, "quiet"));
    // The filter replaces the bare level for its targets instead of adding to it: noisy::inner
    // gets Error, so Warn is refused below even though the bare info would admit it.
    EXPECT_TRUE(spec->admits(Level::Error, "noisy::inner"));
    EXPECT_FALSE(spec->admits(Level::Warn, "noisy::inner"));
    // A default-constructed specification admits nothing, not even Error.
    EXPECT_FALSE(LogSpecification().admits(Level::Error, "quiet"));
    // Off is a limit, not a level that a record can pass with, so it is refused even under the
    // widest limit.
    EXPECT_FALSE(LogSpecification::of_level(Level::Trace).admits(Level::Off, "quiet"));
}

TEST(Logging, LineFormatIsUtcWithMillisecondsLevelAndSourceLocation) {
    using namespace std::chrono;
    // 2024-03-05 14:15:03.007 UTC
    const system_clock::time_point t = sys_days{year{2024} / 3 / 5} + hours{14} + minutes{15} +
                                       seconds{3} + milliseconds{7} + microseconds{999};
    // The time carries 7 ms and 999 µs and must print as .007: the fraction is cut, not rounded up
    // to .008.
    EXPECT_EQ(log_format({t, Level::Info, "src/core/agent_config/agent_init.cpp", 42, "hello"}),
              "2024-03-05 14:15:03.007 INFO [src/core/agent_config/agent_init.cpp:42] hello");
    // A null file name prints as <unnamed>, and an empty message still leaves the space after the
    // bracket.
    EXPECT_EQ(log_format({t, Level::Warn, nullptr, 0, ""}),
              "2024-03-05 14:15:03.007 WARN [<unnamed>:0] ");
    // An empty file name is treated like a null one, and a negative line number prints as 0. The
    // tab shows that messages are escaped here too.
    EXPECT_EQ(log_format({sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{59} +
                              milliseconds{999},
                          Level::Trace, "", -1, "a\tb"}),
              "1999-12-31 23:59:59.999 TRACE [<unnamed>:0] a\\x09b");
    // A record stays one line whatever the message holds: a forged line stays inside it.
    EXPECT_EQ(log_format({t, Level::Info, "f.cpp", 1,
                          "x\n2024-03-05 14:15:03.007 ERROR [f.cpp:1] forged\r\\n"}),
              "2024-03-05 14:15:03.007 INFO [f.cpp:1] "
              "x\\n2024-03-05 14:15:03.007 ERROR [f.cpp:1] forged\\r\\\\n");
}

// Nothing in a message reaches the terminal of whoever reads the log: every C0 control character
// and DEL is written as \x and two hex digits, and the bytes of other characters pass unchanged.
TEST(Logging, ControlCharactersAreWrittenAsHexEscapes) {
    const auto line = [](std::string_view message) {
        const std::string text = log_format({{}, Level::Info, "f.cpp", 1, message});
        return text.substr(text.find("] ") + 2);
    };
    std::string all_controls;
    std::string expected;
    for (int c = 0; c < 0x20; ++c) {
        all_controls += static_cast<char>(c);
        if (c == '\n') {
            expected += "\\n";
        } else if (c == '\r') {
            expected += "\\r";
        } else {
            expected += fmt::format("\\x{:02x}", c);
        }
    }
    EXPECT_EQ(line(all_controls), expected);
    EXPECT_EQ(line("\x1b[2J\x7f\a\t"), "\\x1b[2J\\x7f\\x07\\x09");
    // A literal "\x1b" in the data stays distinguishable from an escaped ESC.
    EXPECT_EQ(line("\\x1b"), "\\\\x1b");
    EXPECT_EQ(line(" ~\xC3\xA9\xFF"), " ~\xC3\xA9\xFF");
}

// The same beyond ASCII: the C1 controls, the line and paragraph separators and the
// bidirectional controls are written as \u{...} with four lower-case hex digits; their
// neighbours, other characters of the same lead bytes and malformed text pass unchanged.
TEST(Logging, WideControlCharactersAreWrittenAsCodePointEscapes) {
    const auto line = [](std::string_view message) {
        const std::string text = log_format({{}, Level::Info, "f.cpp", 1, message});
        return text.substr(text.find("] ") + 2);
    };
    std::string c1;
    std::string c1_shown;
    for (int c = 0x80; c <= 0x9F; ++c) {
        c1 += "\xC2";
        c1 += static_cast<char>(c);
        c1_shown += fmt::format("\\u{{{:04x}}}", c);
    }
    EXPECT_EQ(line(c1), c1_shown);
    const struct {
        std::string_view message;
        std::string_view shown;
    } cases[] = {
        {"csi:\xC2\x9B"
         "2J",
         "csi:\\u{009b}2J"},
        {"nel:\xC2\x85:end", "nel:\\u{0085}:end"},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\\u{2028}\\u{2029}"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE",
         "\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}"},
        {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
         "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
        // A right-to-left override that would show "file", "exe.live" as "fileevil.exe".
        {"file\xE2\x80\xAE"
         "exe.live",
         "file\\u{202e}exe.live"},
        // Neighbours: U+00A0 and U+00FF, U+2027 and U+202F, U+2065 and U+206A, U+2080.
        {"\xC2\xA0\xC3\xBF", "\xC2\xA0\xC3\xBF"},
        {"\xE2\x80\xA7\xE2\x80\xAF", "\xE2\x80\xA7\xE2\x80\xAF"},
        {"\xE2\x81\xA5\xE2\x81\xAA\xE2\x82\x80", "\xE2\x81\xA5\xE2\x81\xAA\xE2\x82\x80"},
        // Malformed: a lead byte cut off at the end, or followed by what does not continue it.
        {"\xC2", "\xC2"},
        {"\xE2\x80", "\xE2\x80"},
        {"\xE2\x80\x1b", "\xE2\x80\\x1b"},
        {"\x9B\x85", "\x9B\x85"},
        // An escape's own text in the data keeps its backslash escaped.
        {"\\u{202e}", "\\\\u{202e}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(line(c.message), c.shown) << c.message;
    }
}

TEST(Logging, InputsAreCutToTheirFirst128Characters) {
    EXPECT_EQ(cut_input("short"), "short");
    EXPECT_EQ(cut_input(std::string(200, 'a')), std::string(128, 'a'));
    std::string wide;
    for (int i = 0; i < 130; ++i) wide += "\xC3\xA9";  // é, two bytes each
    // The limit counts characters, not bytes: 128 of the 130 two-byte characters are kept, which
    // makes 256 bytes.
    EXPECT_EQ(cut_input(wide).size(), 256u);
    // The four-byte character is number 128, so it is kept whole (131 bytes in total) and only
    // "tail" is dropped.
    std::string mixed = std::string(127, 'a') + "\xF0\x9F\x98\x80" + "tail";
    EXPECT_EQ(cut_input(mixed), std::string(127, 'a') + "\xF0\x9F\x98\x80");
}

TEST(Logging, SecretsAreRedactedInLogValues) {
    const std::string long_value(300, 'v');
    const struct {
        InputType type;
        const char* header;
        bool redacted;
    } cases[] = {
        {InputType::CookieValue, "", true},
        {InputType::HeaderValue, "Authorization", true},
        {InputType::HeaderValue, "proxy-authorization", true},
        {InputType::HeaderValue, "COOKIE", true},
        {InputType::HeaderValue, "Set-Cookie", true},
        {InputType::HeaderValue, "X-Authorization", false},
        {InputType::HeaderValue, "User-Agent", false},
        {InputType::CookieName, "", false},
        {InputType::ParameterValue, "", false},
    };
    for (const auto& c : cases) {
        const std::string_view shown = log_value(long_value, c.type, c.header);
        // The value has 300 characters, so a row that is not redacted also shows that log_value
        // cuts to 128. Header names are compared whole and without regard to case: "COOKIE" is
        // redacted, "X-Authorization" is not.
        EXPECT_EQ(shown, c.redacted ? REDACTED : std::string_view(long_value).substr(0, 128))
            << c.header;
    }
}

TEST(PoisonLock, AFailureRaisedWhileHeldPoisonsForGood) {
    PoisonLock<int> lock;
    {
        // The inner block releases the lock before the next attempt. The result tests false when
        // the lock is poisoned; otherwise the first * reaches the guard and the second the
        // protected int.
        auto held = lock.lock();
        ASSERT_TRUE(held);
        **held = 7;
    }
    {
        auto held = lock.lock();
        ASSERT_TRUE(held);  // a normal release leaves it usable
        EXPECT_EQ(**held, 7);
    }
    // The exception leaves the block while held is alive, so the guard is destroyed during the
    // unwind, and that is what poisons the lock.
    EXPECT_THROW(
        {
            auto held = lock.lock();
            ASSERT_TRUE(held);
            throw std::runtime_error("inside");
        },
        std::runtime_error);
    // Asked twice because a refused attempt must not clear the poisoning.
    EXPECT_FALSE(lock.lock());
    EXPECT_FALSE(lock.lock());
}

TEST(PoisonLock, TakingItDuringAnUnwindDoesNotPoison) {
    PoisonLock<int> lock;
    struct TakesLockOnUnwind {
        PoisonLock<int>& lock;
        // Takes and releases the lock while an exception is already in flight. A guard that only
        // asked at release whether an exception is active would poison here; what counts is one
        // raised after the lock was taken.
        ~TakesLockOnUnwind() { auto held = lock.lock(); }
    };
    try {
        TakesLockOnUnwind taker{lock};
        throw std::runtime_error("elsewhere");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(lock.lock());
}

TEST(Logging, StatementsAreNotBuiltWhileLoggingIsOff) {
    // Checked first because the count below means nothing if a level is enabled.
    ASSERT_EQ(MAX_LEVEL.load(), 0);  // nothing in this process starts the file logger
    int built = 0;
    // Counts its own calls, so the test sees whether a macro evaluated its arguments. The level
    // has to be tested before they are; Error and Trace are the two ends of the range.
    const auto build = [&built] { return ++built; };
    LOG_ERROR("test::target", "{}", build());
    LOG_TRACE("test::target", "{}", build());
    EXPECT_EQ(built, 0);
}

}  // namespace
