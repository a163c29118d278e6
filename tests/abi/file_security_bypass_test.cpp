// does_file_path_bypass_security through the public header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/last_error.hpp"
#include "tessaryn_c.h"

namespace {

TEST(FileSecurityBypass, VerdictsThroughTheExport) {
    EXPECT_FALSE(does_file_path_bypass_security("", true));
    EXPECT_TRUE(does_file_path_bypass_security("report.pdf::$DATA", false));
    EXPECT_FALSE(does_file_path_bypass_security("dir::$INDEX_ALLOCATION", true));
    EXPECT_FALSE(does_file_path_bypass_security("/etc/passwd", false));
    EXPECT_TRUE(does_file_path_bypass_security("/etc/passwd", true));
    EXPECT_TRUE(does_file_path_bypass_security("/var/www/../../etc/passwd", true));
    EXPECT_FALSE(does_file_path_bypass_security("../../etc/passwd", true));
}

// Hosts pass the flag as a byte; any non-zero byte means custom code. A C++ bool cannot hold
// such a byte (loading one is undefined), so the call goes through the byte-typed signature a
// host declares.
TEST(FileSecurityBypass, AnyNonZeroFlagByteIsTrue) {
    const auto as_host = reinterpret_cast<bool (*)(const char*, unsigned char)>(
        reinterpret_cast<void (*)()>(&does_file_path_bypass_security));
    for (unsigned char byte : {0x01, 0x02, 0x80, 0xFF}) {
        EXPECT_TRUE(as_host("/etc/shadow", byte)) << int(byte);
    }
}

TEST(FileSecurityBypass, BadArgumentsAreFailuresNotCrashes) {
    take_error();
    EXPECT_FALSE(does_file_path_bypass_security(nullptr, true));
    EXPECT_EQ(take_error(), "path_text was null");
    EXPECT_FALSE(does_file_path_bypass_security("/etc/\xFF/passwd::$DATA", true));
    EXPECT_EQ(take_error(),
              "Failed to convert path_text string: invalid utf-8 sequence of 1 bytes from index 5");
    EXPECT_FALSE(does_file_path_bypass_security("/etc/pa\xE2\x82", true));
    EXPECT_EQ(take_error(),
              "Failed to convert path_text string: incomplete utf-8 byte sequence from index 7");
    // A successful call does not clear the last error.
    EXPECT_FALSE(does_file_path_bypass_security(nullptr, false));
    EXPECT_TRUE(does_file_path_bypass_security("x::$DATA", false));
    EXPECT_EQ(take_error(), "path_text was null");
}

TEST(FileSecurityBypass, HugePath) {
    const std::string component(10 << 20, 'a');
    const std::string climbs_out = component + "/../../etc/passwd";
    EXPECT_FALSE(does_file_path_bypass_security(climbs_out.c_str(), true));
    const std::string stays_in = "/x/" + component + "/../../etc/passwd";
    EXPECT_TRUE(does_file_path_bypass_security(stays_in.c_str(), true));
}

}  // namespace
