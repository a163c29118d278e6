/*
 * Checks the multi-pattern finder against a naive reference that tries every pattern at every
 * position. Both sides are reduced to the same list of (end, length) pairs in order of rising end,
 * so one equality catches a missed match, an extra one, a shorter one or a wrong order. The tests
 * go from a hand-checked word list to seeded random sets, then to sets chosen for their byte
 * values and size.
 */
#include "platform/substring_finder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using vorelin::platform::substring_finder::SubstringFinder;

// (end, length) of the longest pattern ending at each end, by trying every pattern everywhere.
std::vector<std::pair<std::size_t, std::size_t>> brute_force(
    const std::vector<std::string_view>& patterns, std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    // `end` is exclusive, one past the last matched byte, so it starts at 1 and reaches the text's
    // size.
    for (std::size_t end = 1; end <= text.size(); ++end) {
        std::size_t best = 0;
        for (std::string_view p : patterns) {
            // The size test must come first: without it `end - p.size()` would wrap around for a
            // pattern longer than the text read so far.
            if (p.size() <= end && text.substr(end - p.size(), p.size()) == p)
                best = std::max(best, p.size());
        }
        if (best != 0) out.emplace_back(end, best);
    }
    return out;
}

// Ids become lengths because the end and the length already fix the matched bytes, so it does not
// matter which of several equal patterns is reported.
std::vector<std::pair<std::size_t, std::size_t>> found(const SubstringFinder& finder,
                                                       std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    finder.each_longest(text, [&](std::uint32_t id, std::size_t end) {
        out.emplace_back(end, finder.pattern_length(id));
    });
    return out;
}

TEST(SubstringFinder, LongestPatternAtEachEnd) {
    const std::vector<std::string_view> patterns{"he", "she", "his", "hers", "e"};
    const SubstringFinder finder(patterns);
    EXPECT_EQ(found(finder, "ushers"), brute_force(patterns, "ushers"));
    // At end 4 "she", "he" and "e" all match and only length 3 is kept; at end 6 it is "hers".
    EXPECT_EQ(found(finder, "ushers"),
              (std::vector<std::pair<std::size_t, std::size_t>>{{4, 3}, {6, 4}}));
    EXPECT_TRUE(found(finder, "xyz").empty());
}

TEST(SubstringFinder, AgreesWithBruteForceOnRandomSets) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        // A small alphabet, so patterns overlap and share prefixes and suffixes; bytes above 127
        // and NUL included.
        const std::string alphabet = round % 2 == 0 ? std::string("ab") : std::string("a\0\xff", 3);
        const auto word = [&](std::size_t max_len) {
            std::string w(1 + random() % max_len, 'a');
            for (char& c : w) c = alphabet[random() % alphabet.size()];
            return w;
        };
        std::vector<std::string> storage;
        for (int i = 0; i < 1 + static_cast<int>(random() % 12); ++i) {
            std::string w = word(6);
            if (std::find(storage.begin(), storage.end(), w) == storage.end()) storage.push_back(w);
        }
        // The views are taken once `storage` is complete, since a later push_back could move the
        // strings and leave them dangling.
        std::vector<std::string_view> patterns(storage.begin(), storage.end());
        const SubstringFinder finder(patterns);
        const std::string text = word(60);
        ASSERT_EQ(found(finder, text), brute_force(patterns, text)) << "round " << round;
    }
}

TEST(SubstringFinder, AllByteValuesAsChildrenOfOneNode) {
    std::vector<std::string> storage;
    for (int b = 0; b < 256; ++b) storage.push_back(std::string("x") + static_cast<char>(b));
    std::vector<std::string_view> patterns(storage.begin(), storage.end());
    const SubstringFinder finder(patterns);
    std::string text;
    // Around b = 120 the text reads "xyxxxw", so "xx" is found at two overlapping ends.
    for (int b = 255; b >= 0; --b) text += std::string("x") + static_cast<char>(b);
    EXPECT_EQ(found(finder, text), brute_force(patterns, text));
}

// Sets small enough for the dense table and sets past it (too many byte classes, too many states)
// answer alike: as the brute force does.
TEST(SubstringFinder, DenseAndSparseFormsAgree) {
    std::mt19937 random(7);
    for (const int distinct_bytes : {3, 200, 254, 255}) {
        for (const std::size_t count : {std::size_t{5}, std::size_t{3000}}) {
            std::vector<std::string> storage;
            for (std::size_t i = 0; i < count; ++i) {
                std::string p;
                for (std::size_t k = 0; k < 1 + random() % 6; ++k) {
                    p += static_cast<char>(random() % distinct_bytes);
                }
                // Repeats stay in: three byte values give only 1092 different texts of one to six
                // bytes, fewer than 3000.
                storage.push_back(p);
            }
            // Puts every byte value below `distinct_bytes` into some pattern, whatever the random
            // draws left out.
            for (int b = 0; b < distinct_bytes; ++b)
                storage.push_back(std::string(1, char(b)) + "z");
            std::vector<std::string_view> patterns(storage.begin(), storage.end());
            const SubstringFinder finder(patterns);
            std::string text;
            // The extra value, `distinct_bytes` itself, can bring in a byte that no pattern
            // contains, such as 200 when patterns use 0 to 199.
            for (int i = 0; i < 4000; ++i)
                text += static_cast<char>(random() % (distinct_bytes + 1));
            EXPECT_EQ(found(finder, text), brute_force(patterns, text))
                << distinct_bytes << " bytes, " << count << " patterns";
        }
    }
}

}  // namespace
