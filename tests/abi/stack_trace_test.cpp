// The stack trace of a failure, as a host receives it, can be symbolised after the fact: each
// frame names its module file and the offset inside it, and addr2line on that file (or on its
// separate debug file, through the debug link) turns the offset into the source line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tessaryn_c.h"

namespace {

struct Frame {
    std::string module;
    std::string offset;  // hexadecimal, with 0x
};

// The trace of a deliberate failure: evaluate_input with a null input.
std::string trace_of_null_input_failure() {
    char m[4096], s[65536];
    while (last_error_message(m, sizeof m, s, sizeof s) > 0) {
    }
    uint64_t count = 0;
    CEvalResult* results = nullptr;
    EXPECT_EQ(evaluate_input(nullptr, 9, 8, false, &count, &results), -1);
    std::vector<char> message(last_error_message_length()), trace(last_error_stack_length());
    EXPECT_GT(last_error_message(message.data(), static_cast<int32_t>(message.size()), trace.data(),
                                 static_cast<int32_t>(trace.size())),
              0);
    return trace.data();
}

// The line of `needle` in a source file of the library (1-based).
int line_of(const std::string& relative_path, const std::string& needle) {
    std::ifstream in(std::string(TESSARYN_SOURCE_DIR) + "/" + relative_path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.find(needle) != std::string::npos) return number;
    }
    return 0;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    return out;
}

std::string real_path(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    std::string out = resolved != nullptr ? resolved : "";
    free(resolved);
    return out;
}

TEST(StackTrace, FramesAreModuleFilePlusOffset) {
    const std::string trace = trace_of_null_input_failure();
    const std::regex frame(R"(^ *\d+: (\S.*?)\+0x[0-9a-f]+( \(\S.*\+0x[0-9a-f]+\))?$)");
    std::istringstream lines(trace);
    std::string line;
    int frames = 0;
    bool in_library = false;
    const std::string library = real_path(TESSARYN_LIBRARY_PATH);
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, frame)) << line;
        in_library = in_library || real_path(m[1]) == library;
        ++frames;
    }
    EXPECT_GT(frames, 3);
    EXPECT_TRUE(in_library) << trace;
    // Offsets into a module stay far below 4 GiB; an absolute address of this process (a
    // pointer into a mapping, 0x55... or 0x7f...) would have 12 hexadecimal digits.
    EXPECT_FALSE(std::regex_search(trace, std::regex("0x[0-9a-f]{9,}"))) << trace;
}

TEST(StackTrace, AFrameOfTheFailureSymbolisesToItsSourceLine) {
    const std::string trace = trace_of_null_input_failure();
    const int raise_line =
        line_of("src/c_api/evaluation_exports/input.cpp", "VORELIN_ASSERT(input != nullptr");
    ASSERT_GT(raise_line, 0);
    const std::string expected =
        "src/c_api/evaluation_exports/input.cpp:" + std::to_string(raise_line);

    const std::string library = real_path(TESSARYN_LIBRARY_PATH);
    const std::regex frame(R"(^ *\d+: (\S.*?)\+(0x[0-9a-f]+)(?: \(|$))");
    std::istringstream lines(trace);
    std::string line, module, offsets;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, frame) || real_path(m[1]) != library) continue;
        module = m[1];
        offsets += " " + std::string(m[2]);
    }
    ASSERT_FALSE(offsets.empty()) << trace;
    // As a host would: the module file named in the trace, the offsets as they stand. -i lists
    // inlined callers too, as optimised builds fold the export's body together.
    const std::string where = run("addr2line -i -e '" + module + "'" + offsets + " 2>&1");
    // The line number whole: "input.cpp:14" must not be found inside "input.cpp:140".
    bool found = false;
    for (auto at = where.find(expected); at != std::string::npos && !found;
         at = where.find(expected, at + 1)) {
        const auto after = at + expected.size();
        found = after == where.size() || !std::isdigit(static_cast<unsigned char>(where[after]));
    }
    EXPECT_TRUE(found) << "no frame symbolised to " << expected << "\ntrace:\n"
                       << trace << "addr2line:\n"
                       << where;
}

}  // namespace
