// Multi-string search over bytes: a dense automaton built once, searched concurrently.
//
// Two match semantics:
//  - LeftmostFirst: among occurrences starting at the leftmost position, the pattern listed
//    first wins; non-overlapping, the search resumes at the end of each occurrence.
//  - Standard: an occurrence is reported as soon as its last byte is read; where several
//    patterns end at that byte, the longest wins, and among equally long ones the earliest
//    listed; non-overlapping, the search resumes after it.
// Optional ASCII case-insensitivity folds A-Z onto a-z in patterns and text alike.
//
// Empty patterns occur at every position, 0 to the text's length included. Under LeftmostFirst
// one wins at a position unless a pattern listed before it also starts there; under Standard one
// is always the first occurrence seen (nothing is read before it), so non-empty patterns are then
// never reported. To keep iteration moving, an empty occurrence is never reported at the position
// where the previous occurrence ended: the search steps one byte on instead.
//
// Cost: building is linear in the total pattern length times the number of distinct pattern
// bytes. A Standard search reads each byte once; a LeftmostFirst search may read up to the
// longest pattern's length past an occurrence before it can tell that nothing better starts
// earlier, then resumes at the occurrence's end, so it is linear in the text for a given set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vorelin::platform::aho_corasick {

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
    AhoCorasick(std::span<const std::string> patterns, MatchKind kind, bool ascii_case_insensitive);

    // Is there any occurrence of any pattern?
    bool is_match(std::string_view text) const;

    // The non-overlapping occurrences under the automaton's match kind, in text order.
    std::vector<Match> find_all(std::string_view text) const;

    // Calls `on_match(const Match&)` for each occurrence of find_all, in order, without
    // collecting them; stops early when it returns false (a callback returning void sees all).
    template <class OnMatch>
    void for_each_match(std::string_view text, OnMatch&& on_match) const;

    std::size_t pattern_count() const { return pattern_lengths_.size(); }
    MatchKind match_kind() const { return kind_; }

private:
    // The first occurrence at or after `from` under the match kind, ignoring the rule about
    // empty occurrences (for_each_match applies it).
    bool find_from(std::string_view text, std::size_t from, Match& out) const;

    struct StateMatch {
        std::uint32_t pattern;
        std::uint32_t length;
    };

    MatchKind kind_;
    bool case_insensitive_;
    std::vector<std::size_t> pattern_lengths_;

    // Bytes are mapped to classes first (bytes that occur in no pattern share one class, and
    // with case folding a letter shares the class of its other case), so a state's row has one
    // entry per class instead of 256. State ids in the table are premultiplied by the row
    // width. The dead state comes first and the match states next, so one comparison against
    // last_special_ tells the search that something has to be looked at.
    std::uint8_t byte_class_[256] = {};
    std::uint32_t stride_ = 1;
    std::uint32_t root_ = 0;
    std::uint32_t last_special_ = 0;
    std::vector<std::uint32_t> transitions_;
    std::vector<StateMatch> state_matches_;  // indexed by state number, for the special states
    // Standard: the earliest empty pattern, which settles every search on its own.
    std::int64_t empty_pattern_ = -1;
};

template <class OnMatch>
void AhoCorasick::for_each_match(std::string_view text, OnMatch&& on_match) const {
    std::size_t from = 0;
    bool any = false;
    std::size_t last_end = 0;
    Match match{};
    while (from <= text.size() && find_from(text, from, match)) {
        if (match.start == match.end && any && match.end == last_end) {
            from = match.start + 1;
            continue;
        }
        if constexpr (std::is_void_v<std::invoke_result_t<OnMatch&, const Match&>>) {
            on_match(static_cast<const Match&>(match));
        } else if (!on_match(static_cast<const Match&>(match))) {
            return;
        }
        any = true;
        last_end = match.end;
        from = match.end;
    }
}

}  // namespace vorelin::platform::aho_corasick
