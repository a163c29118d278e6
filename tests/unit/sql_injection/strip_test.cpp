#include "core/evaluation/rules/sql_injection/strip.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vorelin::evaluation::rules::sql_injection::strip::strip;

TEST(SqlStrip, CommentsAndSeparators) {
    struct Case {
        std::string window;
        std::string expected;
    };
    const Case cases[] = {
        {" UNION/**/SELECT 1", " UNION SELECT 1"},
        {"a/*c*/bc", "a bc"},
        {"a/*c*/b", "a b"},
        {"a/*x*/b/*y*/c", "a b c"},
        // Nested: the inner pair only lowers the depth.
        {"a/* /* */ */b c", "a b c"},
        // Bytes of non-ASCII characters inside a comment change nothing.
        {"a/*\xC3\xA9*/b", "a b"},
        // Removal is abandoned, leaving the window as it was: a comment at the very start...
        {"/**/UNION/**/SELECT 1", "/**/UNION/**/SELECT 1"},
        // ...and a second close within one scan.
        {"a/*x*//", "a/*x*//"},
        {"a/*x*//*y*/z", "a/*x*//*y*/z"},
        // No close, or nothing after the opener: unchanged.
        {"a/*bc", "a/*bc"},
        {"ab/*", "ab/*"},
        {"ab/*x", "ab/*x"},
        // "**/" does not close: the second "*" forgets the first.
        {"a/*x**/b", "a/*x**/b"},
        // The close only lowers the depth in the first scan; the inner opener's own scan, with
        // the depth back at 0, removes the comment from there.
        {"a/*/*x*/b", "a/* b"},
        // Runs of U+001C..U+001F become one space, with or without a removed comment.
        {"a\x1c\x1d"
         "b",
         "a b"},
        {"a\x1f"
         "b\x1e\x1e\x1c"
         "c",
         "a b c"},
        {"\x1c/**/x", "  x"},
        {"a/**/\x1d"
         "b",
         "a  b"},
        {"", ""},
        {"plain text", "plain text"},
    };
    for (const Case& c : cases) {
        std::string buffer;
        EXPECT_EQ(strip(c.window, buffer), c.expected) << c.window;
    }
}

TEST(SqlStrip, UnchangedWindowIsReturnedWithoutCopy) {
    const std::string window = "a/*bc no close";
    std::string buffer;
    const std::string_view out = strip(window, buffer);
    EXPECT_EQ(out.data(), window.data());
    EXPECT_TRUE(buffer.empty());
}

}  // namespace
