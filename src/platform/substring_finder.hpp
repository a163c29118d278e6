// Every place where one of many byte strings occurs in a text, in one pass over the text: an
// Aho-Corasick automaton kept compact (children in sorted runs, no dense table), so that a set of
// a hundred thousand strings costs memory in proportion to its bytes. For each position of the
// text it reports the longest string that ends there: any shorter string ending at the same
// place lies inside that one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vorelin::platform::substring_finder {

class SubstringFinder {
public:
    // `patterns` must be non-empty strings; a pattern's id is its position, and a string given
    // twice is reported by its first id.
    explicit SubstringFinder(std::span<const std::string_view> patterns);

    // Calls found(id, end) for every byte position `end` (one past the last byte) of `text` at
    // which some pattern ends, in increasing order, with the longest such pattern.
    template <class F>
    void each_longest(std::string_view text, F&& found) const {
        std::uint32_t state = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            state = next(state, static_cast<unsigned char>(text[i]));
            const std::uint32_t id = nodes_[state].output;
            if (id != NONE) found(id, i + 1);
        }
    }

    std::size_t pattern_length(std::uint32_t id) const { return lengths_[id]; }
    bool empty() const { return lengths_.empty(); }

private:
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

    struct Node {
        std::uint32_t first_child = 0;  // into labels_ and nodes_: children are contiguous
        std::uint32_t fail = 0;
        std::uint32_t output = NONE;  // the longest pattern ending here (itself or a suffix)
        std::uint16_t child_count = 0;
    };

    // The child of `state` on `byte`, or NONE.
    std::uint32_t child(std::uint32_t state, unsigned char byte) const;
    std::uint32_t next(std::uint32_t state, unsigned char byte) const {
        while (true) {
            const std::uint32_t c = child(state, byte);
            if (c != NONE) return c;
            if (state == 0) return 0;
            state = nodes_[state].fail;
        }
    }

    std::vector<Node> nodes_;             // breadth-first: node 0 is the root
    std::vector<unsigned char> labels_;   // labels_[k] is the byte leading into node k
    std::vector<std::uint32_t> lengths_;  // per pattern
};

}  // namespace vorelin::platform::substring_finder
