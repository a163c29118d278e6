// Running a test scenario in a forked child of its own: for what the library decides once per
// process (the log set-up) and for what must not disturb the test runner (a thread that ends while
// calling in, a planted file). The child's failed expectations make it exit with 1; it prints its
// own messages, so the parent only reports how the child ended.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

// Runs `body` in a forked child and returns the child's wait status. A child that hangs is killed
// after `seconds`.
inline int run_in_child(const std::function<void()>& body, unsigned seconds = 120) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(seconds);
        // A local time zone far from UTC: a time the library printed in local time would be
        // hours off, and the log tests would see it.
        ::setenv("TZ", "XST-5:30", 1);
        ::tzset();
        // The child inherits the parent's record of this test; only its own failures count.
        const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        const int inherited = result->total_part_count();
        try {
            body();
        } catch (...) {
            ADD_FAILURE() << "exception escaped the scenario";
        }
        bool failed = false;
        for (int i = inherited; i < result->total_part_count(); ++i) {
            failed = failed || result->GetTestPartResult(i).failed();
        }
        std::fflush(nullptr);
        ::_exit(failed ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

inline void expect_clean_exit(int status) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child " << (WIFSIGNALED(status) ? "killed by signal " : "exited with ")
        << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
}

// Runs `body` in a forked child and expects it to end cleanly.
inline void in_own_process(const std::function<void()>& body) {
    expect_clean_exit(run_in_child(body));
}
