// Multi-string search over bytes: a dense automaton built once, searched concurrently.
//
// Two match semantics:
//  - LeftmostFirst: among occurrences starting at the leftmost position, the pattern listed
//    first wins; non-overlapping, the search resumes at the end of each occurrence.
//  - Standard: an occurrence is reported as soon as its last byte is read; where several
//    patterns end at that byte, the longest wins, and among equally long ones the earliest
//    listed; non-overlapping, the search resumes after it.
// Optional ASCII case-insensitivity folds A-Z onto a-z in patterns and text alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::aho_corasick {

enum class MatchKind { LeftmostFirst, Standard };

struct Match {
    std::size_t pattern;  // index in the pattern list
    std::size_t start;    // byte offsets in the text, [start, end)
    std::size_t end;

    bool operator==(const Match&) const = default;
};

class AhoCorasick {
public:
    AhoCorasick(std::span<const std::string_view> patterns, MatchKind kind,
                bool ascii_case_insensitive);
    AhoCorasick(std::span<const std::string> patterns, MatchKind kind,
                bool ascii_case_insensitive);

    // Is there any occurrence of any pattern?
    bool is_match(std::string_view text) const;

    // The non-overlapping occurrences under the automaton's match kind, in text order.
    std::vector<Match> find_all(std::string_view text) const;

    // Calls `on_match(const Match&)` for each occurrence of find_all, in order, without
    // collecting them; stops early when it returns false.
    template <class OnMatch>
    void for_each_match(std::string_view text, OnMatch&& on_match) const;

    std::size_t pattern_count() const { return pattern_lengths_.size(); }
    MatchKind match_kind() const { return kind_; }

private:
    // implementation details are the module's own
    MatchKind kind_;
    bool case_insensitive_;
    std::vector<std::size_t> pattern_lengths_;
};

}  // namespace platform::aho_corasick
