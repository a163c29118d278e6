// The log lines of the header evaluation, read back from the log file. Logging is set up once per
// process, so the evaluation runs in a child process of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/evaluation/input_analysis/header.hpp"
#include "tessaryn_c.h"

namespace {

namespace fs = std::filesystem;
using namespace vorelin::agent_config::definitions;
using vorelin::evaluation::input_analysis::header::check_header;

// "LEVEL message" of every line written by the header evaluation.
std::vector<std::string> header_lines(const fs::path& dir) {
    std::vector<std::string> out;
    // The log file's name need not be known here. Directory order is unspecified, so the order of
    // the returned lines is defined only within a single file.
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            // "<date> <time> LEVEL [file:line] message"
            const auto level_at = line.find(' ', line.find(' ') + 1) + 1;
            const auto level_end = line.find(' ', level_at);
            // Searching from the end of the level finds the bracket that closes the source
            // location; the added 2 steps over "] " to the message.
            const auto message_at = line.find("] ", level_end) + 2;
            const std::string message = line.substr(message_at);
            // Lines of the safe exit begin with check_header, while lines of a rule carry the
            // quoted input type. Anything else in the log is dropped.
            if (message.find("check_header") == 0 ||
                message.find("'HeaderValue'") != std::string::npos) {
                out.push_back(line.substr(level_at, level_end - level_at) + " " + message);
            }
        }
    }
    return out;
}

TEST(CheckHeaderLog, LinesAtDebugAndTrace) {
    // mkdtemp writes the final name over the six X's in place, so the string must be mutable.
    std::string pattern = (fs::temp_directory_path() / "tessaryn_header_log_XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    // 201 bytes, with the quote last: it lies past the 128 bytes that are logged, so the expected
    // line shows only v's.
    const std::string long_value = std::string(200, 'v') + "'";
    const std::string long_name = "X-" + std::string(200, 'n');

    // Output still buffered at the fork would be copied into the child and printed a second time
    // by its own flush.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (init_with_options(true, dir.c_str(), "trace") != 0) ::_exit(2);
        auto run = [](std::string_view name, std::string_view value, std::uint64_t mask,
                      bool prefer) { check_header(name, value, mask, prefer); };
        // The order of these ten calls is the order of the expected lines, one line per call.
        run("Content-Type", "application/json", 1023, false);
        run("Authorization", "Basic dXNlcjpwYXNz", 1023, false);
        run("X-Custom", "x=(1", 8, true);
        // A score of 0 on the fast path is still logged at DEBUG, whereas a full evaluation
        // scoring 0 drops to TRACE.
        run("X-Custom", "O'Brien", 8, true);
        run("X-Custom", "1' UNION SELECT 1--", 8, false);
        run("X-Custom", "hello there", 8, false);
        run("Cookie", "1' UNION SELECT 1--", 8, false);
        run(long_name, long_value, 8, false);
        run("User-Agent", "NESSUS ZmEu", 64, false);
        run("user-agent", "ExampleBrowser/1.0", 64, false);
        // _exit runs no exit handlers and flushes no stdio buffers, so this is done by hand.
        std::fflush(nullptr);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The wait ensures the log is complete before it is read. Status 2 means logging could not be
    // set up.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // "X-" plus 126 letters makes 128 bytes, the length at which names are cut too.
    const std::string cut_name = "X-" + std::string(126, 'n');
    const std::string cut_value = std::string(128, 'v');
    const std::vector<std::string> expected = {
        "TRACE check_header - is safe: true. name: 'Content-Type'. value: application/json",
        "TRACE check_header - is safe: true. name: 'Authorization'. value: <redacted>",
        "DEBUG sql-injection - Evaluated 'HeaderValue' using fast path. score: 10. name: "
        "'X-Custom'. value: x=(1",
        "DEBUG sql-injection - Evaluated 'HeaderValue' using fast path. score: 0. name: "
        "'X-Custom'. value: O'Brien",
        "DEBUG sql-injection - Evaluated 'HeaderValue'. score: 90. prefer_worth_watching: false. "
        "name: 'X-Custom'. value: 1' UNION SELECT 1--",
        "TRACE sql-injection - Evaluated 'HeaderValue'. score: 0. prefer_worth_watching: false. "
        "name: 'X-Custom'. value: hello there",
        "DEBUG sql-injection - Evaluated 'HeaderValue'. score: 90. prefer_worth_watching: false. "
        "name: 'Cookie'. value: <redacted>",
        "TRACE sql-injection - Evaluated 'HeaderValue'. score: 0. prefer_worth_watching: false. "
        "name: '" +
            cut_name + "'. value: " + cut_value,
        "DEBUG bot-blocker - Evaluated 'HeaderValue' for bad bot. score: 90. name: 'User-Agent'. "
        "value: NESSUS ZmEu",
        "TRACE bot-blocker - Evaluated 'HeaderValue' for bad bot. score: 0. name: 'user-agent'. "
        "value: ExampleBrowser/1.0",
    };
    EXPECT_EQ(header_lines(dir), expected);
    // Reached even when the comparison fails, since EXPECT_EQ does not end the test.
    fs::remove_all(dir);
}

}  // namespace
