#include "platform/aho_corasick.hpp"

#include <cstring>
#include <deque>
#include <limits>
#include <stdexcept>

#include "platform/ascii.hpp"

namespace vorelin::platform::aho_corasick {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kDead = 0;  // build-time and final number of the dead state
constexpr std::uint32_t kRoot = 1;  // build-time number of the start state
constexpr std::int64_t kNoMatch = -1;

unsigned char fold(unsigned char b, bool case_insensitive) {
    return case_insensitive ? ascii::to_lower(b) : b;
}

std::vector<std::string_view> views_of(std::span<const std::string> patterns) {
    return {patterns.begin(), patterns.end()};
}

// The automaton while it is built: a trie over byte classes whose rows are then completed into
// the transition function, states numbered in creation order.
struct Builder {
    std::uint32_t stride;
    std::vector<std::uint32_t> next;  // state * stride + class
    std::vector<std::int64_t> own;    // pattern spelled by the state's path, or kNoMatch
    std::vector<std::uint32_t> depth;
    std::vector<std::int64_t> match;       // pattern reported on entering the state
    std::vector<std::uint32_t> match_len;  // its length

    explicit Builder(std::uint32_t stride_) : stride(stride_) {
        add_state(0);  // dead
        add_state(0);  // root
    }

    std::uint32_t add_state(std::uint32_t d) {
        const std::size_t states = own.size() + 1;
        if (states * stride > std::numeric_limits<std::uint32_t>::max()) {
            throw std::length_error("aho_corasick: too many patterns for one automaton");
        }
        next.resize(states * stride, kNone);
        own.push_back(kNoMatch);
        depth.push_back(d);
        match.push_back(kNoMatch);
        match_len.push_back(0);
        return static_cast<std::uint32_t>(states - 1);
    }

    std::uint32_t& at(std::uint32_t state, std::uint32_t cls) {
        return next[std::size_t{state} * stride + cls];
    }

    std::uint32_t size() const { return static_cast<std::uint32_t>(own.size()); }
};

}  // namespace

AhoCorasick::AhoCorasick(std::span<const std::string> patterns, MatchKind kind,
                         bool ascii_case_insensitive)
    : AhoCorasick(std::span<const std::string_view>(views_of(patterns)), kind,
                  ascii_case_insensitive) {}

AhoCorasick::AhoCorasick(std::span<const std::string_view> patterns, MatchKind kind,
                         bool ascii_case_insensitive)
    : kind_(kind), case_insensitive_(ascii_case_insensitive) {
    if (patterns.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("aho_corasick: too many patterns for one automaton");
    }
    const bool leftmost = kind == MatchKind::LeftmostFirst;
    pattern_lengths_.reserve(patterns.size());
    for (std::string_view p : patterns) pattern_lengths_.push_back(p.size());

    // Byte classes: one per distinct (folded) pattern byte, plus one for all other bytes.
    bool used[256] = {};
    for (std::string_view p : patterns) {
        for (unsigned char b : p) used[fold(b, case_insensitive_)] = true;
    }
    std::uint32_t classes = 0;
    for (unsigned b = 0; b < 256; ++b) {
        if (used[b] && fold(b, case_insensitive_) == b) byte_class_[b] = classes++;
    }
    bool any_other = false;
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned char f = fold(b, case_insensitive_);
        if (!used[f]) any_other = true;
    }
    const std::uint32_t other = classes;
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned char f = fold(b, case_insensitive_);
        byte_class_[b] = static_cast<std::uint8_t>(used[f] ? byte_class_[f] : other);
    }
    stride_ = classes + (any_other ? 1 : 0);

    // The trie. Leftmost-first drops a pattern that runs through a state where an earlier
    // listed pattern ends: wherever it would match, that earlier one matches at the same start
    // and wins. Identical patterns keep the earliest.
    Builder b(stride_);
    for (std::size_t index = 0; index < patterns.size(); ++index) {
        const std::string_view pattern = patterns[index];
        if (!leftmost && pattern.empty()) {
            if (empty_pattern_ < 0) empty_pattern_ = static_cast<std::int64_t>(index);
            continue;
        }
        std::uint32_t state = kRoot;
        bool dropped = false;
        for (unsigned char byte : pattern) {
            if (leftmost && b.own[state] != kNoMatch) {
                dropped = true;
                break;
            }
            const std::uint32_t cls = byte_class_[byte];
            std::uint32_t child = b.at(state, cls);
            if (child == kNone) {
                child = b.add_state(b.depth[state] + 1);
                b.at(state, cls) = child;
            }
            state = child;
        }
        if (!dropped && b.own[state] == kNoMatch) b.own[state] = static_cast<std::int64_t>(index);
    }

    // Failure links and the completed transition function, breadth first so that a state's
    // failure target, being shallower, already has its full row.
    //
    // Standard: the usual links; a state reports the longest pattern that ends there (its own,
    // else its failure target's report).
    //
    // Leftmost-first: the links describe the starts still worth following. Once a pattern has
    // matched, no later start can win any more, so a state where a pattern ends, and every
    // state below it, fails to the dead state; the search then stops and reports the last
    // occurrence seen. An empty pattern makes the start state itself such a state, which
    // anchors every search at its first position.
    std::vector<std::uint32_t> fail(b.size(), kDead);
    for (std::uint32_t cls = 0; cls < stride_; ++cls) b.at(kDead, cls) = kDead;
    const bool root_matches = b.own[kRoot] != kNoMatch;
    if (root_matches) {
        b.match[kRoot] = b.own[kRoot];
        b.match_len[kRoot] = 0;
    }
    std::deque<std::uint32_t> queue;
    auto settle = [&](std::uint32_t child, std::uint32_t failure) {
        fail[child] = failure;
        if (b.own[child] != kNoMatch) {
            b.match[child] = b.own[child];
            b.match_len[child] = b.depth[child];
        } else {
            b.match[child] = b.match[failure];
            b.match_len[child] = b.match_len[failure];
        }
        queue.push_back(child);
    };
    for (std::uint32_t cls = 0; cls < stride_; ++cls) {
        const std::uint32_t child = b.at(kRoot, cls);
        if (child == kNone) {
            b.at(kRoot, cls) = root_matches ? kDead : kRoot;
            continue;
        }
        const bool stops = leftmost && (root_matches || b.own[child] != kNoMatch);
        settle(child, stops ? kDead : kRoot);
    }
    while (!queue.empty()) {
        const std::uint32_t state = queue.front();
        queue.pop_front();
        for (std::uint32_t cls = 0; cls < stride_; ++cls) {
            const std::uint32_t child = b.at(state, cls);
            const std::uint32_t via_failure = b.at(fail[state], cls);
            if (child == kNone) {
                b.at(state, cls) = via_failure;
                continue;
            }
            const bool stops = leftmost && b.own[child] != kNoMatch;
            settle(child, stops ? kDead : via_failure);
        }
    }

    // Renumber: dead first, then the states that report a match, then the rest.
    const std::uint32_t count = b.size();
    std::vector<std::uint32_t> renumbered(count);
    std::uint32_t special = 0;
    renumbered[kDead] = special++;
    for (std::uint32_t s = 1; s < count; ++s) {
        if (b.match[s] != kNoMatch) renumbered[s] = special++;
    }
    std::uint32_t ordinary = special;
    for (std::uint32_t s = 1; s < count; ++s) {
        if (b.match[s] == kNoMatch) renumbered[s] = ordinary++;
    }
    transitions_.assign(std::size_t{count} * stride_, 0);
    state_matches_.assign(special, StateMatch{0, 0});
    for (std::uint32_t s = 0; s < count; ++s) {
        const std::uint32_t to = renumbered[s];
        for (std::uint32_t cls = 0; cls < stride_; ++cls) {
            transitions_[std::size_t{to} * stride_ + cls] = renumbered[b.at(s, cls)] * stride_;
        }
        if (b.match[s] != kNoMatch) {
            state_matches_[to] = StateMatch{static_cast<std::uint32_t>(b.match[s]), b.match_len[s]};
        }
    }
    root_ = renumbered[kRoot] * stride_;
    last_special_ = (special - 1) * stride_;
}

bool AhoCorasick::is_match(std::string_view text) const {
    if (empty_pattern_ >= 0) return true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::uint32_t* table = transitions_.data();
    std::uint32_t state = root_;
    // The start state is special only when it reports the empty pattern. The dead state is
    // only reachable after a match state, so the first special state seen is a match.
    if (state <= last_special_) return true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        state = table[state + byte_class_[bytes[i]]];
        if (state <= last_special_) return true;
    }
    return false;
}

bool AhoCorasick::find_from(std::string_view text, std::size_t from, Match& out) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const std::uint32_t* table = transitions_.data();
    auto report = [&](std::uint32_t state, std::size_t end) {
        const StateMatch& m = state_matches_[state / stride_];
        out = Match{m.pattern, end - m.length, end};
    };

    if (kind_ == MatchKind::Standard) {
        if (empty_pattern_ >= 0) {
            out = Match{static_cast<std::size_t>(empty_pattern_), from, from};
            return true;
        }
        std::uint32_t state = root_;
        for (std::size_t i = from; i < n; ++i) {
            state = table[state + byte_class_[bytes[i]]];
            if (state <= last_special_) {
                report(state, i + 1);
                return true;
            }
        }
        return false;
    }

    // Leftmost-first: remember the best occurrence so far and go on until the automaton dies
    // (no start at or before it can still produce a preferred one) or the text ends.
    bool found = false;
    std::uint32_t state = root_;
    if (state <= last_special_) {
        report(state, from);
        found = true;
    }
    for (std::size_t i = from; i < n; ++i) {
        state = table[state + byte_class_[bytes[i]]];
        if (state <= last_special_) {
            if (state == kDead) break;
            report(state, i + 1);
            found = true;
        }
    }
    return found;
}

std::vector<Match> AhoCorasick::find_all(std::string_view text) const {
    std::vector<Match> out;
    for_each_match(text, [&out](const Match& m) { out.push_back(m); });
    return out;
}

}  // namespace vorelin::platform::aho_corasick
