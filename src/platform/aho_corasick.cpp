#include "platform/aho_corasick.hpp"

#include <algorithm>
#include <cstring>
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

// The automaton while it is built: a trie whose children are kept as lists (most states have one
// or two), states numbered in creation order. The dense rows are written once, at the end, each
// a copy of its failure state's row with its own children put in: building them for every state
// of the trie and then copying them again into the final numbering was most of the cost.
struct Builder {
    std::vector<std::int64_t> own;  // pattern spelled by the state's path, or kNoMatch
    std::vector<std::uint32_t> depth;
    std::vector<std::uint32_t> first_child;
    std::vector<std::uint32_t> next_sibling;
    std::vector<std::uint32_t> edge_class;  // the class of the byte that leads into the state
    std::vector<std::int64_t> match;        // pattern reported on entering the state
    std::vector<std::uint32_t> match_len;   // its length

    explicit Builder(std::uint32_t stride_) : stride(stride_) {
        add_state(0, kNone, 0);  // dead
        add_state(0, kNone, 0);  // root
    }

    std::uint32_t add_state(std::uint32_t d, std::uint32_t parent, std::uint32_t cls) {
        const std::size_t states = own.size() + 1;
        if (states * stride > std::numeric_limits<std::uint32_t>::max()) {
            throw std::length_error("aho_corasick: too many patterns for one automaton");
        }
        const auto id = static_cast<std::uint32_t>(states - 1);
        own.push_back(kNoMatch);
        depth.push_back(d);
        first_child.push_back(kNone);
        edge_class.push_back(cls);
        next_sibling.push_back(kNone);
        match.push_back(kNoMatch);
        match_len.push_back(0);
        if (parent != kNone) {
            next_sibling[id] = first_child[parent];
            first_child[parent] = id;
        }
        return id;
    }

    std::uint32_t child(std::uint32_t state, std::uint32_t cls) const {
        for (std::uint32_t c = first_child[state]; c != kNone; c = next_sibling[c]) {
            if (edge_class[c] == cls) return c;
        }
        return kNone;
    }

    std::uint32_t size() const { return static_cast<std::uint32_t>(own.size()); }

    std::uint32_t stride;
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
            std::uint32_t child = b.child(state, cls);
            if (child == kNone) child = b.add_state(b.depth[state] + 1, state, cls);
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
    const bool root_matches = b.own[kRoot] != kNoMatch;
    if (root_matches) {
        b.match[kRoot] = b.own[kRoot];
        b.match_len[kRoot] = 0;
    }
    // Where the completed transition function takes `state` on `cls`: its child, else what its
    // failure state does (the start state's missing transitions stay put, or die once a pattern
    // has matched there; the dead state's all die).
    const auto goes_to = [&](std::uint32_t state, std::uint32_t cls) {
        for (;;) {
            if (state == kDead) return kDead;
            const std::uint32_t child = b.child(state, cls);
            if (child != kNone) return child;
            if (state == kRoot) return root_matches ? kDead : kRoot;
            state = fail[state];
        }
    };
    std::vector<std::uint32_t> order;  // breadth first, below the start state
    order.reserve(b.size());
    auto settle = [&](std::uint32_t child, std::uint32_t failure) {
        fail[child] = failure;
        if (b.own[child] != kNoMatch) {
            b.match[child] = b.own[child];
            b.match_len[child] = b.depth[child];
        } else {
            b.match[child] = b.match[failure];
            b.match_len[child] = b.match_len[failure];
        }
        order.push_back(child);
    };
    for (std::uint32_t c = b.first_child[kRoot]; c != kNone; c = b.next_sibling[c]) {
        const bool stops = leftmost && (root_matches || b.own[c] != kNoMatch);
        settle(c, stops ? kDead : kRoot);
    }
    for (std::size_t next = 0; next < order.size(); ++next) {
        const std::uint32_t state = order[next];
        for (std::uint32_t c = b.first_child[state]; c != kNone; c = b.next_sibling[c]) {
            const bool stops = leftmost && b.own[c] != kNoMatch;
            settle(c, stops ? kDead : goes_to(fail[state], b.edge_class[c]));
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
    state_matches_.assign(special, StateMatch{0, 0});
    for (std::uint32_t s = 0; s < count; ++s) {
        if (b.match[s] != kNoMatch) {
            state_matches_[renumbered[s]] =
                StateMatch{static_cast<std::uint32_t>(b.match[s]), b.match_len[s]};
        }
    }

    // The rows, breadth first so that a failure state's row is complete before it is copied.
    // The dead state's row is all zeros: its own number.
    transitions_.assign(std::size_t{count} * stride_, 0);
    const auto row = [&](std::uint32_t s) {
        return transitions_.data() + std::size_t{renumbered[s]} * stride_;
    };
    const auto put_children = [&](std::uint32_t s) {
        std::uint32_t* r = row(s);
        for (std::uint32_t c = b.first_child[s]; c != kNone; c = b.next_sibling[c]) {
            r[b.edge_class[c]] = renumbered[c] * stride_;
        }
    };
    std::fill_n(row(kRoot), stride_, renumbered[root_matches ? kDead : kRoot] * stride_);
    put_children(kRoot);
    for (const std::uint32_t s : order) {
        std::memcpy(row(s), row(fail[s]), stride_ * sizeof(std::uint32_t));
        put_children(s);
    }
    root_ = renumbered[kRoot] * stride_;
    last_special_ = (special - 1) * stride_;
}

namespace {

// Runs the automaton from `state` over [p, end) until it enters a special state (a match or the
// dead state): returns the position after the byte that entered it, with `state` that state, or
// `end` with `state` an ordinary one. Four bytes a round, the members kept in registers: this
// loop is where a search spends its time.
const unsigned char* run_to_special(const std::uint32_t* table, const std::uint8_t* classes,
                                    std::uint32_t last_special, std::uint32_t& state,
                                    const unsigned char* p, const unsigned char* end) {
    // A word-sized state: the sums below need no zero extension.
    std::size_t s = state;
    while (end - p >= 4) {
        s = table[s + classes[p[0]]];
        if (s <= last_special) {
            state = static_cast<std::uint32_t>(s);
            return p + 1;
        }
        s = table[s + classes[p[1]]];
        if (s <= last_special) {
            state = static_cast<std::uint32_t>(s);
            return p + 2;
        }
        s = table[s + classes[p[2]]];
        if (s <= last_special) {
            state = static_cast<std::uint32_t>(s);
            return p + 3;
        }
        s = table[s + classes[p[3]]];
        p += 4;
        if (s <= last_special) {
            state = static_cast<std::uint32_t>(s);
            return p;
        }
    }
    while (p != end) {
        s = table[s + classes[*p++]];
        if (s <= last_special) break;
    }
    state = static_cast<std::uint32_t>(s);
    return p;
}

}  // namespace

bool AhoCorasick::is_match(std::string_view text) const {
    if (empty_pattern_ >= 0) return true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::uint32_t state = root_;
    // The start state is special only when it reports the empty pattern. The dead state is
    // only reachable after a match state, so the first special state seen is a match.
    if (state <= last_special_) return true;
    run_to_special(transitions_.data(), byte_class_, last_special_, state, bytes,
                   bytes + text.size());
    return state <= last_special_;
}

bool AhoCorasick::find_from(std::string_view text, std::size_t from, Match& out) const {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = bytes + text.size();
    const unsigned char* p = bytes + from;
    const std::uint32_t* const table = transitions_.data();
    const std::uint32_t last_special = last_special_;
    auto report = [&](std::uint32_t state, const unsigned char* at) {
        const StateMatch& m = state_matches_[state / stride_];
        const auto match_end = static_cast<std::size_t>(at - bytes);
        out = Match{m.pattern, match_end - m.length, match_end};
    };

    std::uint32_t state = root_;
    if (kind_ == MatchKind::Standard) {
        if (empty_pattern_ >= 0) {
            out = Match{static_cast<std::size_t>(empty_pattern_), from, from};
            return true;
        }
        p = run_to_special(table, byte_class_, last_special, state, p, end);
        if (state > last_special) return false;
        report(state, p);
        return true;
    }

    // Leftmost-first: remember the best occurrence so far and go on until the automaton dies
    // (no start at or before it can still produce a preferred one) or the text ends.
    std::uint32_t best = kNone;
    const unsigned char* best_end = p;
    if (state <= last_special) best = state;
    while (p != end) {
        p = run_to_special(table, byte_class_, last_special, state, p, end);
        if (state > last_special || state == kDead) break;
        best = state;
        best_end = p;
    }
    if (best == kNone) return false;
    report(best, best_end);
    return true;
}

std::vector<Match> AhoCorasick::find_all(std::string_view text) const {
    std::vector<Match> out;
    for_each_match(text, [&out](const Match& m) { out.push_back(m); });
    return out;
}

}  // namespace vorelin::platform::aho_corasick
