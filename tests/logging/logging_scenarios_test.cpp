// The log set-up is decided once per process, so every scenario here runs in a child process of
// its own: init, init_with_options and change_log_settings as a host calls them, and the log file
// they leave behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/agent_config/logging.hpp"
#include "core/error.hpp"
#include "support/own_process.hpp"
#include "tessaryn_c.h"

namespace {

namespace fs = std::filesystem;

// Drives the library's logging through its C interface and compares the log with the exact
// messages the calls should leave. Scenarios that need environment variables set them before the
// first init call, since a successful one settles the set-up for the process. The log is then read
// back through log_files, which checks names and modes, the_log_file, read_log, which checks the
// line format, and messages. The two termination scenarios read it from the parent, once the child
// has aborted.
const std::string kVersion =
    std::string(TESSARYN_VERSION_STRING " (build info: ") + TESSARYN_BUILD_TAG + ")";

// Owns a uniquely named directory and deletes it with its contents at the end of the scope. A
// fresh directory per scenario is what lets the_log_file insist on exactly one file.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the template has to live in a
        // writable string.
        std::string pattern = (fs::temp_directory_path() / "tessaryn_logging_XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // With an error code, a failed removal is reported here and dropped instead of being
        // thrown out of the destructor, which would terminate the process.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    const char* c_str() const { return path.c_str(); }
};

// ---- reading what the library left ----

std::string last_error() {
    // A length of 0 means no error is stored, which the scenarios see as an empty string.
    const int32_t message_len = last_error_message_length();
    if (message_len == 0) return "";
    // The stack text may be empty. At least one byte is reserved so that the call still gets a
    // real buffer for it.
    std::vector<char> message(message_len), stack(std::max(last_error_stack_length(), 1));
    if (last_error_message(message.data(), message_len, stack.data(),
                           static_cast<int32_t>(stack.size())) < 0) {
        // A failed read gives a text of its own, so it cannot pass for "no error" in a comparison
        // with the empty string.
        return "<unreadable>";
    }
    // The buffer is read up to its first NUL, so the length the library reports has to include the
    // terminator.
    return message.data();
}

// Turns calendar fields into seconds since the epoch, reading them as UTC whatever the host's time
// zone. struct tm counts years from 1900 and months from 0, so 2024-03-05 becomes tm_year 124 and
// tm_mon 2.
std::time_t utc_seconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return ::timegm(&tm);
}

// Accepts a difference of up to five seconds in either direction. A scenario therefore has to read
// its log within five seconds of writing it, and a stamp in local time fails wherever that differs
// from UTC.
void expect_recent(std::time_t t, const std::string& what) {
    const std::time_t now = std::time(nullptr);
    EXPECT_LE(std::abs(static_cast<long>(now - t)), 5L) << what << " is not the current UTC time";
}

// The log files in `dir`; fails for any file whose name is not the log file's pattern for this
// process, whose time is not now in UTC, or which others may read.
std::vector<fs::path> log_files(const fs::path& dir) {
    // Groups 1 to 6 are the date and time, group 7 the process id. For example
    // libtessaryn_2024_03_05_140709_4321.log yields 2024, 03, 05, 14, 07, 09 and 4321.
    static const std::regex kName(
        R"(libtessaryn_(\d{4})_(\d{2})_(\d{2})_(\d{2})(\d{2})(\d{2})_(\d+)\.log)");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        std::smatch m;
        if (!std::regex_match(name, m, kName)) {
            ADD_FAILURE() << "unexpected file " << name;
            continue;
        }
        // The id is compared with the calling process, so this function must run in the process
        // that set up logging. A parent reading its child's log has to list the directory itself.
        EXPECT_EQ(std::stol(m[7]), static_cast<long>(::getpid())) << name;
        expect_recent(utc_seconds(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]),
                                  std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6])),
                      "file name time " + name);
        struct stat st {};
        EXPECT_EQ(::stat(entry.path().c_str(), &st), 0);
        // st_mode also carries the file type. The mask leaves the permission bits, which must be
        // exactly read and write for the owner.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        files.push_back(entry.path());
    }
    return files;
}

// Without a log file the failure is recorded and an empty path returned. read_log then finds
// nothing to open and yields no lines, so a later comparison of messages fails as well.
fs::path the_log_file(const fs::path& dir) {
    const auto files = log_files(dir);
    EXPECT_EQ(files.size(), 1u) << "log files in " << dir;
    return files.empty() ? fs::path() : files.front();
}

// One parsed record. The time stamp is not kept because read_log has already checked it.
struct LogLine {
    std::string level;
    std::string file;
    int line = 0;
    std::string message;
};

// Every line of the file, each of which must have the line format.
std::vector<LogLine> read_log(const fs::path& file) {
    // Groups 1 to 6 are the time, 7 the level, 8 the source file, 9 its line and 10 the message.
    // The source file may not begin with a slash, so an absolute build path fails the format.
    static const std::regex kLine(
        R"((\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.\d{3} (ERROR|WARN|INFO|DEBUG|TRACE) \[([^\]/][^\]]*):(\d+)\] (.*))");
    std::vector<LogLine> lines;
    std::ifstream in(file);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        if (!std::regex_match(text, m, kLine)) {
            // A malformed line fails the test but does not stop the reading, so the remaining
            // lines are still compared. The later lines of a multi-line message would end up here
            // too.
            ADD_FAILURE() << "line does not have the log format: " << text;
            continue;
        }
        expect_recent(utc_seconds(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]),
                                  std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6])),
                      "line time of " + text);
        lines.push_back(LogLine{m[7], m[8], std::stoi(m[9]), m[10]});
    }
    return lines;
}

// Keeps the file's order, so comparing the result with a list also detects records that are
// surplus, missing or out of order.
std::vector<std::string> messages(const fs::path& file) {
    std::vector<std::string> out;
    for (const auto& line : read_log(file)) out.push_back(line.message);
    return out;
}

using Strings = std::vector<std::string>;

// A record from every level, under a target of the test's own.
void log_every_level(const char* tag) {
    // The records run from the most to the least severe, so a level lets through a leading part of
    // them: warn gives the first two, debug the first four. The tag tells the phases of a scenario
    // apart in one file.
    LOG_ERROR("test::scenario", "{} error", tag);
    LOG_WARN("test::scenario", "{} warn", tag);
    LOG_INFO("test::scenario", "{} info", tag);
    LOG_DEBUG("test::scenario", "{} debug", tag);
    LOG_TRACE("test::scenario", "{} trace", tag);
}

// ---- scenarios ----

TEST(InitScenario, InitTwiceOnlyLogsTheTraceLineAgain) {
    in_own_process([] {
        EXPECT_EQ(init(), 0);
        EXPECT_EQ(init(), 0);
        EXPECT_EQ(last_error(), "");
        // Decided without a logger: switching it on changes the flag and nothing else.
        EXPECT_EQ(change_log_settings(true, "trace"), 0);
        EXPECT_EQ(last_error(), "");
    });
    in_own_process([] {
        // The second directory belongs to the repeated init_with_options call and has to stay
        // empty, which shows that its options were not used.
        TempDir dir, other;
        ASSERT_EQ(init_with_options(true, dir.c_str(), "trace"), 0);
        EXPECT_EQ(init(), 0);
        EXPECT_EQ(init_with_options(true, other.c_str(), "error"), 0);  // options ignored now
        // The first call writes the start-up line and one trace line. Each of the two later calls
        // adds a pair, access and then success, which makes six lines. Had the last call's "error"
        // level been applied, its closing trace line would be missing.
        EXPECT_EQ(messages(the_log_file(dir.path)),
                  (Strings{"vorelin " + kVersion +
                               " successfully initialized from options. Log level: TRACE.",
                           "agent init was called successfully",
                           "acquired mut access to logging configuration",
                           "agent init was called successfully",
                           "acquired mut access to logging configuration",
                           "agent init was called successfully"}));
        EXPECT_TRUE(log_files(other.path).empty());
    });
}

TEST(InitScenario, EnabledFromOptionsWritesTheInfoLineAndLevelsUpToDebug) {
    in_own_process([] {
        TempDir dir;
        // Nothing of the log may reach the host's standard streams.
        TempDir captured;
        // The capture file sits in a directory of its own, because log_files would report it as an
        // unexpected file in the log directory.
        const fs::path streams = captured.path / "streams";
        // The descriptors themselves are redirected, not the C++ streams, so output that bypasses
        // std::cout and std::cerr is caught as well. The duplicates are kept to restore them
        // afterwards.
        const int saved_out = ::dup(1), saved_err = ::dup(2);
        const int sink = ::open(streams.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(sink, 1);
        ::dup2(sink, 2);
        // The status is stored and checked after the streams are restored. An assertion failing
        // here would print its message into the capture file and return with the redirection still
        // in place.
        const int32_t status = init_with_options(true, dir.c_str(), "debug");
        log_every_level("after");
        ::dup2(saved_out, 1);
        ::dup2(saved_err, 2);
        ::close(sink);
        ASSERT_EQ(status, 0) << last_error();
        EXPECT_EQ(fs::file_size(streams), 0u);

        const auto lines = read_log(the_log_file(dir.path));
        // The start-up line and four of the five records, since trace lies below debug. The check
        // is fatal because the code after it indexes up to lines[4].
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0].level, "INFO");
        EXPECT_EQ(lines[0].file, "src/core/agent_config/agent_init.cpp");
        EXPECT_GT(lines[0].line, 0);
        EXPECT_EQ(
            lines[0].message,
            "vorelin " + kVersion + " successfully initialized from options. Log level: DEBUG.");
        const Strings levels{lines[1].level, lines[2].level, lines[3].level, lines[4].level};
        EXPECT_EQ(levels, (Strings{"ERROR", "WARN", "INFO", "DEBUG"}));
        EXPECT_EQ(lines[4].message, "after debug");
        EXPECT_EQ(lines[4].file, "tests/logging/logging_scenarios_test.cpp");
    });
}

TEST(InitScenario, DisabledLoggerStaysEmptyUntilChangeLogSettingsEnablesIt) {
    in_own_process([] {
        TempDir dir;
        // Starting disabled still creates the log file, which the next line relies on to find it.
        ASSERT_EQ(init_with_options(false, dir.c_str(), "info"), 0);
        const fs::path file = the_log_file(dir.path);
        log_every_level("disabled");
        EXPECT_EQ(fs::file_size(file), 0u);

        // Switching on from off is announced as "enabling logging". The next call finds logging
        // already on and is announced as "changed log level", although both pass true.
        EXPECT_EQ(change_log_settings(true, "debug"), 0);
        log_every_level("debug");
        EXPECT_EQ(change_log_settings(true, "INFO"), 0);
        EXPECT_EQ(change_log_settings(true, "no such level"),
                  0);  // Warn: its Info line is filtered
        log_every_level("warn");
        EXPECT_EQ(change_log_settings(false, "trace"), 0);  // at Warn the goodbye is filtered too
        log_every_level("off");
        EXPECT_EQ(change_log_settings(false, nullptr), 0);  // already off: nothing changes
        EXPECT_EQ(change_log_settings(true, "trace"), 0);
        // The level passed along with false has no effect. Logging is still at trace at this
        // point, so both the access line and the goodbye line get through, unlike in the
        // switch-off at Warn above.
        EXPECT_EQ(change_log_settings(false, "info"), 0);
        log_every_level("off again");
        EXPECT_EQ(last_error(), "");
        // Eleven lines: the first enabling, four debug records, the change to INFO, two warn
        // records, the second enabling, and the access and goodbye lines. The second enabling has
        // no access line before it because logging was still off when that call began.
        EXPECT_EQ(
            messages(file),
            (Strings{
                "vorelin enabling logging. log level set to: DEBUG", "debug error", "debug warn",
                "debug info", "debug debug", "vorelin changed log level to: INFO.", "warn error",
                "warn warn", "vorelin enabling logging. log level set to: TRACE",
                "acquired mut access to logging configuration", "vorelin disabling logging."}));
    });
}

TEST(InitScenario, EnvironmentOverridesTheOptions) {
    in_own_process([] {
        TempDir env_dir, option_dir;
        ::setenv("TESSARYN_VORELIN_LOG_LEVEL", "info", 1);
        ::setenv("TESSARYN_VORELIN_LOG_DIR", env_dir.c_str(), 1);
        // The options contradict the environment on all three points: disabled, another directory
        // and trace. The file must follow the environment, so it is enabled, lies in env_dir and
        // stops at info.
        ASSERT_EQ(init_with_options(false, option_dir.c_str(), "trace"), 0) << last_error();
        log_every_level("env");
        EXPECT_TRUE(log_files(option_dir.path).empty());
        EXPECT_EQ(messages(the_log_file(env_dir.path)),
                  (Strings{"vorelin " + kVersion +
                               " successfully initialized from environment variables. Log level: "
                               "INFO.",
                           "env error", "env warn", "env info"}));
    });
    // A plain init follows the environment as well.
    in_own_process([] {
        TempDir env_dir;
        ::setenv("TESSARYN_VORELIN_LOG_LEVEL", "Trace", 1);
        ::setenv("TESSARYN_VORELIN_LOG_DIR", env_dir.c_str(), 1);
        // The level is given as "Trace" and reported as TRACE, so its case does not matter. Trace
        // also lets the closing line of init through, which the info scenario above does not show.
        ASSERT_EQ(init(), 0) << last_error();
        EXPECT_EQ(messages(the_log_file(env_dir.path)),
                  (Strings{"vorelin " + kVersion +
                               " successfully initialized from environment variables. Log level: "
                               "TRACE.",
                           "agent init was called successfully"}));
    });
}

TEST(InitScenario, IncompleteEnvironmentIsIgnored) {
    // One environment that is not enough to set up logging. It runs twice, in separate processes,
    // because init and init_with_options fall back differently.
    struct Case {
        const char* level;  // null: unset
        bool set_dir;
        const char* dir_override;  // replaces the real directory when set
    };
    const Case cases[] = {
        {"debug", false, nullptr},         // level only
        {nullptr, true, nullptr},          // directory only
        {"verbose", true, nullptr},        // not a level name
        {"OFF", true, nullptr},            // not a level either
        {"debug", true, "/tmp/\xff\xfe"},  // directory not UTF-8
    };
    for (const Case& c : cases) {
        // The level serves as the label of the case, so an unset one needs a text in its place.
        SCOPED_TRACE(c.level ? c.level : "(unset)");
        // With init, logging stays off: nothing appears in the environment's directory.
        in_own_process([&c] {
            TempDir env_dir;
            if (c.level) ::setenv("TESSARYN_VORELIN_LOG_LEVEL", c.level, 1);
            if (c.set_dir) {
                ::setenv("TESSARYN_VORELIN_LOG_DIR",
                         c.dir_override ? c.dir_override : env_dir.c_str(), 1);
            }
            EXPECT_EQ(init(), 0);
            log_every_level("nowhere");
            EXPECT_TRUE(log_files(env_dir.path).empty());
            // An empty directory alone would not rule out a log written elsewhere. A MAX_LEVEL of
            // 0 shows that no level was switched on.
            EXPECT_EQ(vorelin::agent_config::logging::MAX_LEVEL.load(), 0);
        });
        // With options, the options decide.
        in_own_process([&c] {
            TempDir env_dir, option_dir;
            if (c.level) ::setenv("TESSARYN_VORELIN_LOG_LEVEL", c.level, 1);
            if (c.set_dir) {
                ::setenv("TESSARYN_VORELIN_LOG_DIR",
                         c.dir_override ? c.dir_override : env_dir.c_str(), 1);
            }
            ASSERT_EQ(init_with_options(true, option_dir.c_str(), "error"), 0) << last_error();
            log_every_level("options");
            EXPECT_TRUE(log_files(env_dir.path).empty());
            // At error the start-up line, an Info record, is filtered out, leaving one of the five
            // records. Had the environment's level been taken over, as in the "debug" cases, more
            // lines would appear.
            EXPECT_EQ(messages(the_log_file(option_dir.path)), (Strings{"options error"}));
        });
    }
}

TEST(InitScenario, UnknownNullAndNonUtf8LevelsMeanWarn) {
    // "off" does not silence the log here: as an option it is just another unknown name, and it
    // leads to Warn like null, the empty string and bytes that are not UTF-8.
    const char* const levels[] = {"verbose", nullptr, "off", "", "\xff\xfe", "warning"};
    for (const char* level : levels) {
        SCOPED_TRACE(level ? level : "(null)");
        in_own_process([level] {
            TempDir dir;
            ASSERT_EQ(init_with_options(true, dir.c_str(), level), 0) << last_error();
            log_every_level("at");
            // The Info line of the start-up is filtered at Warn as well.
            EXPECT_EQ(messages(the_log_file(dir.path)), (Strings{"at error", "at warn"}));
        });
    }
}

TEST(InitScenario, MissingDirectoryFailsAndALaterValidOneSucceeds) {
    in_own_process([] {
        TempDir dir, elsewhere;
        // Two ways of not being a directory: a path that does not exist and a path that exists as
        // a regular file. The loop adds the empty path, and all three must give the same error.
        const fs::path missing = elsewhere.path / "missing";
        const fs::path regular = elsewhere.path / "regular";
        std::ofstream(regular) << "x";
        const std::string expected =
            "Failed agent_init: Log file cannot be written because the specified path is not a "
            "directory";
        for (const std::string& bad : {missing.string(), regular.string(), std::string()}) {
            EXPECT_EQ(init_with_options(true, bad.c_str(), "info"), -1) << bad;
            EXPECT_EQ(last_error(), expected) << bad;
        }
        EXPECT_FALSE(fs::exists(missing));  // never created by us
        // Logging stays undecided after the failures.
        EXPECT_EQ(change_log_settings(true, "info"), -1);
        EXPECT_EQ(last_error(),
                  "Failed agent re_init: re-init was called before logging was initialized");

        ASSERT_EQ(init_with_options(true, dir.c_str(), "info"), 0) << last_error();
        // A single line, since the three failed attempts before it must leave no trace in the log
        // that finally opens.
        EXPECT_EQ(messages(the_log_file(dir.path)),
                  (Strings{"vorelin " + kVersion +
                           " successfully initialized from options. Log level: INFO."}));
    });
    // A directory from the environment that does not exist fails init the same way.
    in_own_process([] {
        TempDir dir;
        ::setenv("TESSARYN_VORELIN_LOG_LEVEL", "info", 1);
        ::setenv("TESSARYN_VORELIN_LOG_DIR", (dir.path / "missing").c_str(), 1);
        EXPECT_EQ(init(), -1);
        EXPECT_EQ(last_error(),
                  "Failed agent_init: Log file cannot be written because the specified path is "
                  "not a directory");
    });
}

TEST(InitScenario, EvaluationBeforeInitBuildsTheConfigurationAndDecidesNoLogging) {
    in_own_process([] {
        uint64_t count = 0;
        CEvalResult* results = nullptr;
        // Evaluation works without a prior init. What follows shows that it leaves the log set-up
        // open: the level is still 0, change_log_settings still refuses, and init can still
        // succeed.
        EXPECT_EQ(evaluate_input("plain value", 9, 1023, false, &count, &results), 0)
            << last_error();
        free_eval_result(results);
        EXPECT_EQ(vorelin::agent_config::logging::MAX_LEVEL.load(), 0);
        EXPECT_EQ(change_log_settings(true, "trace"), -1);  // still undecided
        EXPECT_EQ(init(), 0);
    });
}

TEST(InitScenario, ChangeLogSettingsBeforeInitFails) {
    in_own_process([] {
        EXPECT_EQ(change_log_settings(true, "trace"), -1);
        EXPECT_EQ(last_error(),
                  "Failed agent re_init: re-init was called before logging was initialized");
        // Switching off is refused in the same way, and the null level is not what gets reported:
        // the missing set-up is the error in both calls.
        EXPECT_EQ(change_log_settings(false, nullptr), -1);
        EXPECT_EQ(last_error(),
                  "Failed agent re_init: re-init was called before logging was initialized");
    });
}

TEST(InitScenario, LogDirArgumentIsChecked) {
    in_own_process([] {
        // A null directory is an error even though a null level is accepted and means Warn.
        EXPECT_EQ(init_with_options(true, nullptr, "info"), -1);
        EXPECT_EQ(last_error(), "assertion failed: !log_dir.is_null()");
        EXPECT_EQ(init_with_options(true, "/tmp/\xC3\x28", "info"), -1);
        // The five bytes of "/tmp/" take indexes 0 to 4, so the bad byte is at index 5. 0xC3 opens
        // a two-byte character, but 0x28 cannot continue it, so the invalid sequence is one byte
        // long.
        EXPECT_EQ(
            last_error(),
            "Failed to convert log_dir string: invalid utf-8 sequence of 1 bytes from index 5");
        // Neither failure decided the log set-up.
        EXPECT_EQ(change_log_settings(true, "info"), -1);
        TempDir dir;
        EXPECT_EQ(init_with_options(true, dir.c_str(), "info"), 0);
    });
}

TEST(InitScenario, FilterVariableFiltersByTarget) {
    in_own_process([] {
        TempDir dir;
        ::setenv("TESSARYN_LOG_FILTER",
                 "warn, vorelin::agent_config::agent_init=trace, test::quiet=off", 1);
        // The filter replaces the level "error" for deciding what is written, yet the start-up
        // line still names ERROR. That Info line appears because the filter sets its target to
        // trace.
        ASSERT_EQ(init_with_options(true, dir.c_str(), "error"), 0) << last_error();
        LOG_INFO("test::other", "other info");
        LOG_WARN("test::other", "other warn");
        // "test::quiet=off" covers the target itself and those nested below it, such as
        // test::quiet::inner. test::quietly shares the letters but is not nested, so it falls
        // under the default, warn.
        LOG_ERROR("test::quiet", "quiet error");
        LOG_ERROR("test::quiet::inner", "inner error");
        LOG_ERROR("test::quietly", "quietly error");
        // A level set later replaces the whole filter.
        EXPECT_EQ(change_log_settings(true, "info"), 0);
        LOG_ERROR("test::quiet", "quiet error later");
        // The trace entry for this target went with the old filter, so at info the record is
        // dropped, while the error under test::quiet is now written.
        LOG_TRACE("vorelin::agent_config::agent_init", "trace later");
        EXPECT_EQ(messages(the_log_file(dir.path)),
                  (Strings{"vorelin " + kVersion +
                               " successfully initialized from options. Log level: ERROR.",
                           "agent init was called successfully", "other warn", "quietly error",
                           "vorelin changed log level to: INFO.", "quiet error later"}));
    });
    // It applies to a logger started disabled too.
    in_own_process([] {
        TempDir dir;
        ::setenv("TESSARYN_LOG_FILTER", "info", 1);
        ASSERT_EQ(init_with_options(false, dir.c_str(), "error"), 0) << last_error();
        LOG_INFO("test::other", "other info");
        // The filter alone lets the record through, although the logger was started disabled and
        // at error. A disabled start writes no start-up line, even though "info" would admit it.
        EXPECT_EQ(messages(the_log_file(dir.path)), (Strings{"other info"}));
    });
}

// The level names of the common logging libraries are understood too, folded onto our five.
TEST(InitScenario, FilterVariableAcceptsEveryCommonLevelName) {
    struct Case {
        const char* filter;
        Strings written;  // of log_every_level("at")
    };
    // In the case with two parts the entry for test::scenario wins over the general "info" that
    // follows it, so "at info" is missing. OFF in a filter does silence the target, unlike "off"
    // as a level option.
    const Case cases[] = {
        {"critical", {"at error"}},
        {"ERR", {"at error"}},
        {"Warning", {"at error", "at warn"}},
        {"test::scenario=warning,info", {"at error", "at warn"}},
        {"test::scenario=critical", {"at error"}},
        {"test::scenario=OFF", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        in_own_process([&c] {
            TempDir dir;
            ::setenv("TESSARYN_LOG_FILTER", c.filter, 1);
            // Starting disabled keeps the start-up line out, so the expected lists hold nothing
            // but the test's own records.
            ASSERT_EQ(init_with_options(false, dir.c_str(), "trace"), 0) << last_error();
            log_every_level("at");
            EXPECT_EQ(messages(the_log_file(dir.path)), c.written);
        });
    }
}

// A filter that does not parse is reported once in the log and ignored: the host's own level
// applies, and init never fails for it.
TEST(InitScenario, InvalidFilterIsReportedAndIgnored) {
    in_own_process([] {
        TempDir dir;
        ::setenv("TESSARYN_LOG_FILTER", "info,test=loud", 1);
        ASSERT_EQ(init_with_options(true, dir.c_str(), "warn"), 0) << last_error();
        log_every_level("at");
        const auto lines = read_log(the_log_file(dir.path));
        // The report and two records. The start-up line is filtered at warn, while the report is
        // itself a warning and gets through. One bad part discards the whole filter: had its
        // "info" survived, "at info" would be a further line.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].level, "WARN");
        EXPECT_EQ(lines[0].message,
                  "TESSARYN_LOG_FILTER ignored: invalid log specification \"info,test=loud\": "
                  "unknown level \"loud\"");
        EXPECT_EQ(lines[1].message, "at error");
        EXPECT_EQ(lines[2].message, "at warn");
    });
    // The same from the environment's log set-up.
    in_own_process([] {
        TempDir dir;
        ::setenv("TESSARYN_LOG_FILTER", "=debug", 1);
        ::setenv("TESSARYN_VORELIN_LOG_LEVEL", "info", 1);
        ::setenv("TESSARYN_VORELIN_LOG_DIR", dir.c_str(), 1);
        ASSERT_EQ(init(), 0) << last_error();
        log_every_level("at");
        // The report comes before the start-up line, so the order of the two is part of what is
        // checked.
        EXPECT_EQ(messages(the_log_file(dir.path)),
                  (Strings{"TESSARYN_LOG_FILTER ignored: invalid log specification \"=debug\": no "
                           "target in \"=debug\"",
                           "vorelin " + kVersion +
                               " successfully initialized from environment variables. Log level: "
                               "INFO.",
                           "at error", "at warn", "at info"}));
    });
}

// SPDLOG_LEVEL belongs to the host, which may use the same logging library for itself: whatever
// it holds, it neither fails init nor changes what this library writes.
TEST(InitScenario, HostLogLevelVariableIsNotOurs) {
    for (const char* host_level : {"critical", "debug", "off", "no such level"}) {
        SCOPED_TRACE(host_level);
        in_own_process([host_level] {
            TempDir dir;
            ::setenv("SPDLOG_LEVEL", host_level, 1);
            ASSERT_EQ(init_with_options(true, dir.c_str(), "info"), 0) << last_error();
            log_every_level("at");
            // Had the host's variable counted, "critical" or "off" would remove these Info lines
            // and "debug" would add "at debug".
            EXPECT_EQ(messages(the_log_file(dir.path)),
                      (Strings{"vorelin " + kVersion +
                                   " successfully initialized from options. Log level: INFO.",
                               "at error", "at warn", "at info"}));
        });
    }
}

// Reads the lines of the files in the directory without checking names or format. The parent needs
// this, as the process id in the name is the child's and a failure trace covers several lines.
std::vector<std::string> raw_lines(const fs::path& dir) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
}

// A failure that escapes every call frame ends the process, with its last words in the log.
TEST(InitScenario, FailureOutsideAnyCallIsLoggedBeforeTermination) {
    // Created in the parent because the child ends by SIGABRT and runs no destructors. The
    // directory has to outlive it so that the log can be read.
    TempDir dir;
    const int status = run_in_child([&dir] {
        ASSERT_EQ(init_with_options(true, dir.c_str(), "error"), 0);
        // Records the number of the line below, where the failure is raised. The two statements
        // must stay on adjacent lines, or the comparison at the end fails.
        LOG_ERROR("test::scenario", "raising at line {}", __LINE__ + 1);
        // The noexcept lambda turns the escaping failure into std::terminate on the spot, before a
        // handler further up in the child could catch it.
        []() noexcept { vorelin::fail("boom outside any call"); }();
    });
    // WTERMSIG has a meaning only once WIFSIGNALED is true, hence the order.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    // The trace logged when the failure was raised spans several lines; look for ours.
    static const std::regex kAnnounce(
        R"(.* \[tests/logging/logging_scenarios_test.cpp:\d+\] raising at line (\d+))");
    static const std::regex kPanic(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} ERROR \[src/core/agent_config/agent_init.cpp:\d+\] (PANIC! .*))");
    std::string raised_at, panic;
    for (const std::string& line : raw_lines(dir.path)) {
        std::smatch m;
        if (std::regex_match(line, m, kAnnounce)) raised_at = m[1];
        if (std::regex_match(line, m, kPanic)) panic = m[1];
    }
    // Without the announced line the expected text below would lack its number, so the test stops
    // here if it was not found.
    ASSERT_FALSE(raised_at.empty());
    EXPECT_EQ(panic,
              "PANIC! payload \"boom outside any call\" in file "
              "\"tests/logging/logging_scenarios_test.cpp\" at line " +
                  raised_at);
}

TEST(InitScenario, FailureWithoutTextIsLoggedAsNotAvailable) {
    TempDir dir;
    const int status = run_in_child([&dir] {
        ASSERT_EQ(init_with_options(true, dir.c_str(), "error"), 0);
        []() noexcept { std::rethrow_exception(std::make_exception_ptr(42)); }();
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    std::vector<std::string> found;
    // The directory is listed directly because log_files would compare the child's process id with
    // the parent's. read_log is usable here, and the panic line must be the sole record.
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        for (const auto& line : read_log(entry.path())) found.push_back(line.message);
    }
    EXPECT_EQ(found, (Strings{"PANIC! payload \"n/a\" in file \"<unnamed>\" at line 0"}));
}

// Many host threads at once: one log set-up, whole lines, nothing lost.
TEST(LoggingStress, ConcurrentInitLoggingAndLevelChanges) {
    in_own_process([] {
        TempDir dir;
        constexpr int kThreads = 6;
        constexpr int kLinesPerThread = 400;
        std::atomic<int> failures{0};
        {
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i) {
                threads.emplace_back([&] {
                    // Failures are counted in an atomic and checked on the main thread after the
                    // join. All six threads race to be the one that decides the set-up.
                    if (init_with_options(true, dir.c_str(), "debug") != 0) ++failures;
                });
            }
            for (auto& t : threads) t.join();
        }
        EXPECT_EQ(failures.load(), 0);
        const fs::path file = the_log_file(dir.path);
        {
            std::atomic<bool> done{false};
            std::thread toggler([&] {
                for (int i = 0; !done.load(); ++i) {
                    // Alternates between debug on even rounds and info on odd ones. Both admit
                    // Info records, so no change of level may cost a writer a line; anything
                    // stricter would make the count below unreliable.
                    if (change_log_settings(true, i % 2 ? "info" : "debug") != 0) ++failures;
                    if (init() != 0) ++failures;
                }
            });
            std::vector<std::thread> writers;
            for (int w = 0; w < kThreads; ++w) {
                writers.emplace_back([w] {
                    // Each writer repeats its own letter, 'a' to 'f', 300 times. Lines this long
                    // give threads more chance to cut into one another if they are not written
                    // whole.
                    const std::string payload(300, static_cast<char>('a' + w));
                    for (int i = 0; i < kLinesPerThread; ++i) {
                        LOG_INFO("test::writer", "writer {} line {} {}", w, i, payload);
                    }
                });
            }
            // The writers are joined before done is set, so the level keeps changing for as long
            // as they write.
            for (auto& t : writers) t.join();
            done = true;
            toggler.join();
        }
        EXPECT_EQ(failures.load(), 0);
        int written = 0, started = 0;
        for (const auto& message : messages(file)) {
            if (message.starts_with("writer ")) ++written;
            if (message.find("successfully initialized") != std::string::npos) ++started;
        }
        // Six writers with 400 lines each make 2400. The toggler's own messages fit neither count.
        // The single start-up line shows that one of the six racing calls did the set-up.
        EXPECT_EQ(written, kThreads * kLinesPerThread);
        EXPECT_EQ(started, 1);
    });
}

}  // namespace

namespace {

// Looks for a whole message, not a part of one. At trace an evaluation may log much more, so these
// scenarios check that lines are present and not the complete list.
bool contains(const Strings& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// The evaluation's own lines: every rule verdict, with the input cut to 128 characters (not
// bytes) and secrets replaced.
TEST(LogLineScenario, EvaluationLinesShowInputsCutAndSecretsRedacted) {
    TempDir dir;
    in_own_process([&] {
        ASSERT_EQ(init_with_options(true, dir.c_str(), "trace"), 0);
        std::string tail;
        for (int i = 0; i < 300; ++i) tail += "\xC3\xA9";  // 300 two-byte characters
        const std::string attack = "cat /etc/passwd " + tail;
        // "cat /etc/passwd " is 16 characters of one byte. Another 112 characters of two bytes
        // bring it to 128 characters, or 240 bytes; a cut at 128 bytes would give a shorter text.
        const std::string shown = attack.substr(0, 16 + 2 * 112);  // 128 characters
        uint64_t count = 0;
        CEvalResult* results = nullptr;
        ASSERT_EQ(evaluate_input(attack.c_str(), 9, 16, false, &count, &results), 0);
        ASSERT_EQ(count, 1u);
        free_eval_result(results);
        // The same input with prefer_worth_watching set is expected to score 10 instead of 90,
        // which gives the two verdict lines checked below.
        ASSERT_EQ(evaluate_input(attack.c_str(), 9, 16, true, &count, &results), 0);
        free_eval_result(results);
        ASSERT_EQ(evaluate_input("hello world", 9, 16, false, &count, &results), 0);
        // The second argument names the kind of input in the log: 9 appears as ParameterValue and
        // 2 as CookieValue. The cookie's text must be replaced although it still scores 90.
        ASSERT_EQ(evaluate_input("cat /etc/passwd", 2, 16, false, &count, &results), 0);
        free_eval_result(results);

        const Strings lines = messages(the_log_file(dir.path));
        const std::string prefix = "cmd-injection - evaluated 'ParameterValue'. score: ";
        EXPECT_TRUE(contains(lines, "input: " + shown + ", PIPE-CAT-PWD"));
        EXPECT_TRUE(contains(lines, prefix + "90. prefer_worth_watching: false. input: " + shown));
        EXPECT_TRUE(contains(lines, prefix + "10. prefer_worth_watching: true. input: " + shown));
        EXPECT_TRUE(
            contains(lines, prefix + "0. prefer_worth_watching: false. input: hello world"));
        EXPECT_TRUE(contains(lines,
                             "cmd-injection - evaluated 'CookieValue'. score: 90. "
                             "prefer_worth_watching: false. input: <redacted>"));
        for (const auto& line : lines) {
            // 240 bytes of the tail are 120 characters, eight more than a cut input keeps, so an
            // uncut input is found in whatever line it appears.
            EXPECT_EQ(line.find("passwd " + tail.substr(0, 240)), std::string::npos) << line;
        }
    });
}

// A failure is logged by the export frame: the panic line, the stored error and the closing
// message of the export's row.
TEST(LogLineScenario, FailuresAreLoggedByTheFrame) {
    TempDir dir;
    in_own_process([&] {
        ASSERT_EQ(init_with_options(true, dir.c_str(), "error"), 0);
        uint64_t count = 0;
        CEvalResult* results = nullptr;
        ASSERT_EQ(evaluate_input(nullptr, 9, 16, false, &count, &results), -1);
        // A bool result has no room for an error status, so a null input gives false and the
        // failure shows in the log. Its stored text, "input was null", differs from the assertion
        // text of evaluate_input.
        EXPECT_FALSE(is_method_tampering(nullptr));
        const Strings lines = messages(the_log_file(dir.path));
        EXPECT_TRUE(contains(lines, "Panic during execution: assertion failed: !input.is_null()"));
        EXPECT_TRUE(contains(lines, "Setting LAST_ERROR: assertion failed: !input.is_null()"));
        EXPECT_TRUE(contains(lines, "Unexpected error during 'evaluate_input'"));
        EXPECT_TRUE(contains(lines, "Setting LAST_ERROR: input was null"));
        EXPECT_TRUE(contains(lines, "Unexpected error during 'is_method_tampering'"));
    });
}

}  // namespace
