// The break-out points are found by a hand-written scan: against the expression they are defined
// by, searched as before, on random texts made of the characters that matter.
#include <re2/re2.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/evaluation/rules/sql_injection/sql_injection.hpp"
#include "platform/regex.hpp"
#include "platform/utf8.hpp"

namespace {

namespace sqli = vorelin::evaluation::rules::sql_injection;

// The search and the window advance differently: searching resumes after the whole match, while
// the window begins after the match's first character. In a))b there is one match, at 1, and its
// window is )b.
std::vector<std::string_view> by_expression(std::string_view input) {
    static const auto re = vorelin::platform::regex::compile(R"re((['"@+]|\.\.|\)\)+|\d;))re");
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < input.size()) {
        const auto match = vorelin::platform::regex::find(*re, input, pos);
        if (!match) break;
        const auto start = static_cast<std::size_t>(match->data() - input.data());
        pos = start + match->size();
        std::size_t first_len = 0;
        // The length of the first character is measured rather than taken as one byte, which keeps
        // the cut on a character border.
        vorelin::platform::utf8::decode_at(input, start, first_len);
        const std::string_view rest = input.substr(start + first_len);
        // WINDOW_CHARS counts characters but substr wants bytes, hence the conversion. Taking a
        // window does not move pos, so windows of nearby matches can overlap.
        out.push_back(
            rest.substr(0, vorelin::platform::utf8::prefix_bytes(rest, sqli::WINDOW_CHARS)));
    }
    return out;
}

TEST(SqlWindowsReference, RandomTexts) {
    // Pairs such as .. and 1; occur both whole and as separate pieces, so matches also form across
    // piece borders.
    const std::string pieces[] = {"a",
                                  " ",
                                  "'",
                                  "\"",
                                  "@",
                                  "+",
                                  ".",
                                  "..",
                                  ")",
                                  "))",
                                  "1",
                                  "9",
                                  ";",
                                  "1;",
                                  "\xd9\xa3",
                                  "\xd9\xa3;",
                                  "\xef\xbc\x91;",
                                  "\xc3\xa9",
                                  "\xc3\xa9;",
                                  "x;",
                                  "SELECT",
                                  "--"};
    std::mt19937 rng(5);
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        for (int k = static_cast<int>(rng() % 80); k > 0; --k)
            text += pieces[rng() % std::size(pieces)];
        // The windows are compared by content, and the lists by length and order as well.
        ASSERT_EQ(sqli::windows(text), by_expression(text)) << text;
    }
}

}  // namespace
