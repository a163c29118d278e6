// The log lines of both batch evaluations, read back from the log file. Logging is decided once
// per process, so the batches run in a fresh copy of this test program (started with an
// environment variable that enables its child test) and the parent reads what it wrote.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "batch_requests.hpp"
#include "tessaryn_c.h"

namespace {

using namespace batch_test;
namespace fs = std::filesystem;

// Its presence turns the child test on, and its value is the directory the child logs to.
constexpr const char* kChildDir = "TESSARYN_BATCH_LOG_TEST_DIR";

const std::string kDigits(200, '7');  // a safe Content-Length longer than 128 characters

// Both batch functions are passed through this one pointer type, so their signatures have to stay
// identical.
void evaluate(decltype(&evaluate_input_batch) fn, const Bytes& request) {
    int32_t size = 0;
    uint8_t* out = nullptr;
    // A failed ASSERT leaves just this helper; the child continues with the next batch but still
    // exits with a nonzero status, which the parent checks.
    ASSERT_EQ(fn(request.data(), static_cast<uint32_t>(request.size()), &size, &out), 0);
    free_batch_result(out);
}

// Runs in the child: logging at Trace, then one flat and one grouped batch.
TEST(BatchLogLinesChild, Run) {
    const char* dir = std::getenv(kChildDir);
    if (dir == nullptr) GTEST_SKIP() << "runs as the child of BatchLogLines";
    ASSERT_EQ(init_with_options(true, dir, "trace"), 0);
    evaluate(
        evaluate_input_batch,
        build(FlatRequest{.values = Strings{"__proto__", "hello", "select 1 from users",
                                            "Nikto/2.1", "Mozilla/5.0", kDigits},
                          .keys = Strings{"", "", "", "User-Agent", "user-agent", "Content-Length"},
                          .types = std::vector<std::uint64_t>{9, 9, 9, 4, 4, 4},
                          .rules = 8 | 64 | 512,
                          .eval_options = 1}));
    evaluate(evaluate_grouped_batch,
             build(GroupedRequest{.rules = 8 | 64 | 512,
                                  .eval_options = 1,
                                  .groups = std::vector<Group>{
                                      {6, Strings{"__proto__", "hello", "select 1 from users"}},
                                      {4, Strings{"User-Agent", "Nikto", "User-Agent",
                                                  "Mozilla/5.0", "Content-Length", kDigits}}}}));
    // A User-Agent with a common value: safe at the first rule, and the bot blocker, between the
    // other rules, still runs its own check.
    evaluate(
        evaluate_grouped_batch,
        build(GroupedRequest{.rules = 2 | 64 | 512,
                             .groups = std::vector<Group>{{4, Strings{"User-Agent", "close"}}}}));
}

struct Line {
    std::string file;
    std::string message;
};

std::vector<Line> run_child_and_read_log() {
    // A writable array, since mkdtemp replaces the six X characters in place to make the name
    // unique.
    char pattern[] = "/tmp/tessaryn_batch_log_XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    // The forked copy immediately replaces itself with a new image of this program. If that fails
    // it leaves with 127 through _exit, so it does not go on running the parent's tests.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv(kChildDir, dir.c_str(), 1);
        ::execl("/proc/self/exe", "unit_tests", "--gtest_filter=BatchLogLinesChild.Run",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The log files are complete only after the child has ended, so the parent waits before it
    // reads them.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // one.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    std::vector<Line> lines;
    // The iteration order of a directory is unspecified, so callers should rely on the presence
    // and number of lines, not on their order across files.
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path());
        std::string text;
        while (std::getline(in, text)) {
            // "<date> <time> <LEVEL> [<file>:<line>] <message>"
            const auto open = text.find(" [");
            // Searching from the bracket skips the colons in the time. For "... [a.cpp:12] input:
            // x" this gives file "a.cpp" and message "input: x".
            const auto colon = text.find(':', open);
            const auto close = text.find("] ", open);
            // Lines without the bracketed location, such as the continuation of a multi-line
            // message, are dropped.
            if (open == std::string::npos || close == std::string::npos) continue;
            lines.push_back({text.substr(open + 2, colon - open - 2), text.substr(close + 2)});
        }
    }
    fs::remove_all(dir);
    return lines;
}

// The path must match exactly as logged, so moving a source file means changing the names passed
// in below.
std::vector<std::string> messages_from(const std::vector<Line>& lines, const std::string& file) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        if (l.file == file) out.push_back(l.message);
    }
    return out;
}

TEST(BatchLogLines, FlatAndGroupedWording) {
    const auto lines = run_child_and_read_log();
    const auto flat = messages_from(lines, "src/core/evaluation/input_analysis/batch.cpp");
    const auto grouped =
        messages_from(lines, "src/core/evaluation/input_analysis/batch_grouped.cpp");
    const std::string cut = kDigits.substr(0, 128);

    const std::vector<std::string> expected_flat = {
        "input: __proto__, PROTO-POLLUTION-1",
        "prototype-pollution - evaluated 'ParameterValue'. score: 90. prefer_worth_watching: "
        "false. input: __proto__",
        "prototype-pollution - evaluated 'ParameterValue'. score: 0. prefer_worth_watching: "
        "false. input: hello",
        "sql-injection - evaluated 'ParameterValue'. score: 10. prefer_worth_watching: true. "
        "input: select 1 from users",
        "bot-blocker - evaluated 'HeaderValue' for bad bot. score: 90. input: Nikto/2.1",
        "bot-blocker - evaluated 'HeaderValue' for bad bot. score: 0. input: Mozilla/5.0",
        // The safe-header line shows the value cut like every other, once per rule that applies.
        "check_header - is safe: true. name: 'Content-Length'. value: " + cut,
    };
    for (const auto& m : expected_flat) {
        EXPECT_NE(std::find(flat.begin(), flat.end(), m), flat.end()) << m;
    }
    EXPECT_EQ(std::count(flat.begin(), flat.end(),
                         "check_header - is safe: true. name: 'Content-Length'. value: " + cut),
              2);

    const std::vector<std::string> expected_grouped = {
        "input: __proto__, PROTO-POLLUTION-1",
        "prototype-pollution - evaluated 'JsonValue'.  prefer_worth_watching: false. score: 90. "
        "input: __proto__",
        "sql-injection - evaluated 'JsonValue'. score: 10. prefer_worth_watching: true. input: "
        "select 1 from users",
        "bot-blocker - evaluated 'HeaderValue' for bad bot. score: 90. input: Nikto",
        "bot-blocker - evaluated 'Mozilla/5.0' for bad bot. score: 0.",
        "check_header - is safe: true. name: 'Content-Length'. value: " + cut,
    };
    for (const auto& m : expected_grouped) {
        EXPECT_NE(std::find(grouped.begin(), grouped.end(), m), grouped.end()) << m;
    }
    // The safe User-Agent: a safe-header line for each rule but the bot blocker, in rule order.
    const std::string safe_agent = "check_header - is safe: true. name: 'User-Agent'. value: close";
    const auto first = std::find(grouped.begin(), grouped.end(), safe_agent);
    ASSERT_NE(first, grouped.end());
    ASSERT_GE(grouped.end() - first, 3);
    EXPECT_EQ(first[1], "bot-blocker - evaluated 'close' for bad bot. score: 0.");
    EXPECT_EQ(first[2], safe_agent);
    // Rules without a verdict leave no line in the grouped batch.
    for (const auto& m : grouped) EXPECT_EQ(m.find("score: 0. prefer"), std::string::npos) << m;
}

}  // namespace
