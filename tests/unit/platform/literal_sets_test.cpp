#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "platform/literal_sets.hpp"

namespace {

using vorelin::platform::literal_sets::LiteralSets;
using Sets = std::vector<std::vector<std::string>>;

bool contains_folded(std::string_view text, std::string_view needle) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && lower(text[i + k]) == lower(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

std::uint64_t naive(const Sets& sets, std::string_view text) {
    std::uint64_t found = 0;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        for (const auto& t : sets[i]) {
            if (contains_folded(text, t)) found |= std::uint64_t{1} << i;
        }
    }
    return found;
}

TEST(LiteralSets, OverlappingAndNestedTextsAllCount) {
    const Sets sets = {{"she"}, {"he"}, {"hers", "xyz"}, {"e"}, {}, {"SHE"}};
    const LiteralSets automaton(sets);
    EXPECT_EQ(automaton.occurring("ushers"), 0b101111u);  // she, he, hers, e; SHE ignoring case
    EXPECT_EQ(automaton.occurring("HE"), 0b1010u);
    EXPECT_EQ(automaton.occurring(""), 0u);
    EXPECT_EQ(LiteralSets(Sets{{"a"}, {""}}).occurring("zzz"), 0b10u);  // "" occurs everywhere
}

// Against a plain substring search, on random texts over a small alphabet so that the texts
// overlap and repeat.
TEST(LiteralSets, AgreesWithSubstringSearch) {
    std::mt19937 rng(7);
    const std::string alphabet = "abAB.-\xC3\xA9";
    const auto random_text = [&](std::size_t max_len) {
        std::string s(rng() % (max_len + 1), ' ');
        for (char& c : s) c = alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 200; ++round) {
        Sets sets(1 + rng() % 64);
        for (auto& set : sets) {
            for (unsigned k = rng() % 4; k > 0; --k) set.push_back(random_text(4));
        }
        const LiteralSets automaton(sets);
        for (int t = 0; t < 20; ++t) {
            // Short texts, and long ones that cross the blocks the scan checks between.
            const std::string text = random_text(t < 12 ? 24 : 200);
            ASSERT_EQ(automaton.occurring(text), naive(sets, text)) << text;
        }
    }
}

TEST(LiteralSets, AtMostSixtyFourSets) {
    EXPECT_THROW(LiteralSets(Sets(65, {"a"})), std::length_error);
}

// Four words of sets: a set's bit lands in word i / 64, and every word agrees with a naive
// search, also where one text reports sets in several words.
TEST(LiteralSets, WideSetsAcrossWords) {
    using vorelin::platform::literal_sets::WideLiteralSets;
    Sets sets;
    for (int i = 0; i < 256; ++i) {
        std::string t;
        for (int v = i; v > 0 || t.empty(); v /= 3) t += static_cast<char>('a' + v % 3);
        sets.push_back({t + "x"});
    }
    sets[70].push_back("ab");
    sets[200].push_back("AB");  // the same text as set 70's, in other case
    sets[255] = {};             // never occurs
    const WideLiteralSets automaton(sets);
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 40);
        for (int k = 0; k < length; ++k) text += "abcxAB"[random() % 6];
        WideLiteralSets::Bits expected{};
        for (std::size_t i = 0; i < sets.size(); ++i) {
            for (const auto& t : sets[i]) {
                if (contains_folded(text, t)) expected[i / 64] |= std::uint64_t{1} << (i % 64);
            }
        }
        EXPECT_EQ(automaton.occurring_sets(text), expected) << text;
    }
    EXPECT_THROW(WideLiteralSets(Sets(257, {"a"})), std::length_error);
}

// The short-text screen never says no where a text occurs, at every length and offset, reading
// only the text's own bytes (each text is copied into a buffer of its exact size, for ASan), and
// it says no to most texts without one.
TEST(ShortTexts, NeverMissesAnOccurrence) {
    using vorelin::platform::literal_sets::ShortTexts;
    const std::vector<std::string> texts = {"sc", "NeT", "re!", "p\x01"};
    const auto screen = ShortTexts::of(texts);
    ASSERT_TRUE(screen);
    const std::string_view alphabet = "scSCnetNETre!p\x01 @`aZ\xC3";
    std::mt19937 random(11);
    std::size_t said_no = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::size_t length = random() % 50;
        std::string text;
        for (std::size_t k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
        const std::unique_ptr<char[]> exact(new char[std::max<std::size_t>(length, 1)]);
        std::copy(text.begin(), text.end(), exact.get());
        const std::string_view view(exact.get(), length);
        bool occurs = false;
        for (const auto& t : texts) occurs = occurs || contains_folded(text, t);
        const bool may = screen->may_occur_in(view);
        if (occurs) {
            EXPECT_TRUE(may) << text;
        }
        said_no += !may;
    }
    EXPECT_GT(said_no, 400u);
    EXPECT_FALSE(ShortTexts().may_occur_in("anything"));
    EXPECT_FALSE(screen->may_occur_in("s"));
    for (const std::vector<std::string>& refused : {std::vector<std::string>{"a"},
                                                    {"abcd"},
                                                    {"\xC3\xA9"},
                                                    std::vector<std::string>(9, "ab")}) {
        EXPECT_FALSE(ShortTexts::of(refused)) << refused.front();
    }
}

}  // namespace
