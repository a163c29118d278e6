#include "platform/aho_corasick.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vorelin::platform::aho_corasick {
// Readable failure output.
void PrintTo(const Match& m, std::ostream* os) {
    *os << "{pattern " << m.pattern << ", [" << m.start << ", " << m.end << ")}";
}
}  // namespace vorelin::platform::aho_corasick

namespace {

using vorelin::platform::aho_corasick::AhoCorasick;
using vorelin::platform::aho_corasick::Match;
using vorelin::platform::aho_corasick::MatchKind;

// ---- brute-force reference: the documented semantics, written as plainly as possible ----

char fold(char c, bool ci) {
    return ci && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool occurs_at(const std::string& pattern, const std::string& text, std::size_t at, bool ci) {
    if (at + pattern.size() > text.size()) return false;
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        if (fold(pattern[k], ci) != fold(text[at + k], ci)) return false;
    }
    return true;
}

// Leftmost start first; at that start the earliest listed pattern.
std::optional<Match> leftmost_first_from(const std::vector<std::string>& patterns,
                                         const std::string& text, std::size_t from, bool ci) {
    for (std::size_t start = from; start <= text.size(); ++start) {
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            if (occurs_at(patterns[p], text, start, ci)) {
                return Match{p, start, start + patterns[p].size()};
            }
        }
    }
    return std::nullopt;
}

// Earliest end first; at that end the longest pattern, then the earliest listed.
std::optional<Match> standard_from(const std::vector<std::string>& patterns,
                                   const std::string& text, std::size_t from, bool ci) {
    for (std::size_t end = from; end <= text.size(); ++end) {
        std::optional<Match> best;
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            const std::size_t len = patterns[p].size();
            if (len > end - from || !occurs_at(patterns[p], text, end - len, ci)) continue;
            if (!best || len > best->end - best->start) best = Match{p, end - len, end};
        }
        if (best) return best;
    }
    return std::nullopt;
}

std::vector<Match> reference_all(const std::vector<std::string>& patterns, const std::string& text,
                                 MatchKind kind, bool ci) {
    std::vector<Match> out;
    std::size_t from = 0;
    while (from <= text.size()) {
        auto m = kind == MatchKind::LeftmostFirst ? leftmost_first_from(patterns, text, from, ci)
                                                  : standard_from(patterns, text, from, ci);
        if (!m) break;
        if (m->start == m->end && !out.empty() && out.back().end == m->end) {
            from = m->start + 1;  // no empty occurrence where the previous one ended
            continue;
        }
        out.push_back(*m);
        from = m->end;
    }
    return out;
}

bool reference_any(const std::vector<std::string>& patterns, const std::string& text, bool ci) {
    for (const auto& p : patterns) {
        for (std::size_t at = 0; at <= text.size(); ++at) {
            if (occurs_at(p, text, at, ci)) return true;
        }
    }
    return false;
}

std::string show(const std::vector<std::string>& patterns, const std::string& text) {
    std::string s = "patterns:";
    for (const auto& p : patterns) s += " \"" + p + "\"";
    return s + "\ntext: \"" + text + "\"";
}

// ---- randomised comparison ----

TEST(AhoCorasickRandomised, AgreesWithBruteForce) {
    // Small alphabets so that patterns overlap, share prefixes and suffixes and repeat. The
    // mixed-case ones put the neighbours of the ASCII letters ('@', '[', '`', '{') and
    // non-ASCII bytes next to them, which case folding must leave alone.
    const std::vector<std::string> alphabets = {"ab", "abc", "aAbB", "aA@[`{", "a\xC3\xA9\xFF\0Z"};
    std::mt19937 rng(20240611);
    auto pick = [&rng](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    auto word = [&](const std::string& alphabet, std::size_t max_len) {
        std::string s(pick(max_len + 1), ' ');
        for (char& c : s) c = alphabet[pick(alphabet.size())];
        return s;
    };

    int with_matches = 0;
    for (int round = 0; round < 6000; ++round) {
        const std::string& alphabet = alphabets[pick(alphabets.size())];
        const bool ci = pick(2) == 1;
        std::vector<std::string> patterns(1 + pick(7));
        for (auto& p : patterns) {
            p = word(alphabet, 5);
            // Empty patterns are legal but swamp the results; keep them rare.
            while (p.empty() && pick(8) != 0) p = word(alphabet, 5);
        }
        if (pick(4) == 0) patterns.push_back(patterns[pick(patterns.size())]);  // a duplicate

        const AhoCorasick leftmost(patterns, MatchKind::LeftmostFirst, ci);
        const AhoCorasick standard(patterns, MatchKind::Standard, ci);
        for (int t = 0; t < 4; ++t) {
            const std::string text = word(alphabet, 30);
            SCOPED_TRACE(show(patterns, text) + (ci ? "\n(case-insensitive)" : ""));
            const bool any = reference_any(patterns, text, ci);
            EXPECT_EQ(leftmost.is_match(text), any);
            EXPECT_EQ(standard.is_match(text), any);
            const auto expected_leftmost =
                reference_all(patterns, text, MatchKind::LeftmostFirst, ci);
            ASSERT_EQ(leftmost.find_all(text), expected_leftmost);
            ASSERT_EQ(standard.find_all(text),
                      reference_all(patterns, text, MatchKind::Standard, ci));
            with_matches += !expected_leftmost.empty();
        }
    }
    // The generator must actually produce matches for the comparison to mean anything.
    EXPECT_GT(with_matches, 10000);
}

// ---- hand cases ----

struct Case {
    std::vector<std::string> patterns;
    MatchKind kind;
    bool ci;
    std::string text;
    std::vector<Match> expected;
};

TEST(AhoCorasick, HandCases) {
    const auto LF = MatchKind::LeftmostFirst;
    const auto ST = MatchKind::Standard;
    const std::vector<Case> cases = {
        // The first listed wins at the leftmost start, longer or shorter.
        {{"document.body", "document"}, LF, true, "x=Document.Body;", {{0, 2, 15}}},
        {{"document", "document.body"}, LF, true, "x=document.body", {{0, 2, 10}}},
        {{"onfocusin", "onfocus"}, LF, true, "ONFOCUSIN onfocus", {{0, 0, 9}, {1, 10, 17}}},
        // The leftmost start beats an earlier listed pattern that starts later.
        {{"bcd", "abc"}, LF, false, "abcd", {{1, 0, 3}}},
        // A started longer pattern that fails leaves the shorter one found inside it.
        {{"abcd", "bc"}, LF, false, "abcx", {{1, 1, 3}}},
        // Resume at the end of an occurrence: overlaps are not seen.
        {{"aba"}, LF, false, "ababa", {{0, 0, 3}}},
        {{"aba"}, ST, false, "abababa", {{0, 0, 3}, {0, 4, 7}}},
        // Standard: as soon as the last byte is read; the longest ending there, then the earliest.
        {{"Widow", "BlackWidow"}, ST, false, "x BlackWidow y", {{1, 2, 12}}},
        {{"abcd", "bc"}, ST, false, "abcd", {{1, 1, 3}}},
        {{"cd", "bcd", "xbcd"}, ST, false, "xbcd", {{2, 0, 4}}},
        {{"MJ12bot", "mj12bot", "MJ12bot"}, ST, false, "MJ12bot mj12bot", {{0, 0, 7}, {1, 8, 15}}},
        {{"mj12bot", "MJ12BOT"}, ST, true, "Mj12Bot", {{0, 0, 7}}},
        // Case folding is ASCII only and applies to patterns and text alike.
        {{"\xC3\xA9t\xC3\xA9"}, LF, true, "\xC3\x89T\xC3\x89 \xC3\xA9T\xC3\xA9", {{0, 6, 11}}},
        {{"@"}, LF, true, "`", {}},
        {{"abc"}, LF, false, "ABC", {}},
        // Empty patterns: everywhere, unless an earlier listed pattern starts there (leftmost);
        // never twice at one position, never right where the previous occurrence ended.
        {{""}, LF, false, "ab", {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}}},
        {{"ab", ""}, LF, false, "abcab", {{0, 0, 2}, {0, 3, 5}}},
        {{"ab", ""}, LF, false, "abxy", {{0, 0, 2}, {1, 3, 3}, {1, 4, 4}}},
        {{"", "ab"}, LF, false, "ab", {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}}},
        {{"ab", ""}, ST, false, "ab", {{1, 0, 0}, {1, 1, 1}, {1, 2, 2}}},
        {{""}, ST, false, "", {{0, 0, 0}}},
        {{}, LF, false, "abc", {}},
        {{"a"}, LF, false, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.patterns, c.text));
        const AhoCorasick ac(c.patterns, c.kind, c.ci);
        EXPECT_EQ(ac.find_all(c.text), c.expected);
        EXPECT_EQ(ac.is_match(c.text), !c.expected.empty());
        EXPECT_EQ(ac.pattern_count(), c.patterns.size());
        EXPECT_EQ(ac.match_kind(), c.kind);
    }
}

TEST(AhoCorasick, ForEachMatchStopsWhenToldAndTakesBothSpanKinds) {
    const std::vector<std::string_view> patterns = {"ab", "c"};
    const AhoCorasick ac(patterns, MatchKind::LeftmostFirst, false);
    std::vector<Match> seen;
    ac.for_each_match("ab c ab c", [&](const Match& m) {
        seen.push_back(m);
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (std::vector<Match>{{0, 0, 2}, {1, 3, 4}}));
}

TEST(AhoCorasick, ManyPatternsBuildQuicklyAndAllAreFound) {
    // A few hundred keywords of a few KB in total, like the markup-attack keyword list.
    std::vector<std::string> patterns;
    std::mt19937 rng(7);
    for (int i = 0; i < 600; ++i) {
        std::string p = "on";
        const std::size_t len = 3 + rng() % 14;
        for (std::size_t k = 0; k < len; ++k) p += static_cast<char>('a' + rng() % 26);
        patterns.push_back(p);
    }
    const auto started = std::chrono::steady_clock::now();
    const AhoCorasick ac(patterns, MatchKind::LeftmostFirst, true);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(1));  // generous: it takes milliseconds even unoptimised

    for (std::size_t i = 0; i < patterns.size(); ++i) {
        std::string upper = patterns[i];
        for (char& c : upper) c = static_cast<char>(c - 32);
        const auto found = ac.find_all("<x " + upper + "=1>");
        ASSERT_EQ(found.size(), 1u) << patterns[i];
        // Another listed pattern may be a prefix of this one and listed first; then it wins.
        EXPECT_EQ(found[0].start, 3u);
        EXPECT_LE(found[0].pattern, i);
    }
}

TEST(AhoCorasick, ConcurrentSearchesShareOneAutomaton) {
    const std::vector<std::string> patterns = {"select", "union", "sel"};
    const AhoCorasick ac(patterns, MatchKind::LeftmostFirst, true);
    std::string text;
    for (int i = 0; i < 2000; ++i) text += i % 3 ? "UNION SELECT x " : "self sel ";
    const auto expected = ac.find_all(text);
    std::vector<std::thread> threads;
    std::vector<int> agree(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20; ++k) agree[t] += ac.find_all(text) == expected;
        });
    }
    for (auto& th : threads) th.join();
    for (int a : agree) EXPECT_EQ(a, 20);
}

}  // namespace
