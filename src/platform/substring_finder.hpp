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
        if (!dense_.empty()) {
            // Small sets: one table step per byte, and nothing but a class look-up while the
            // text holds no byte any pattern starts with.
            const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
            const std::size_t n = text.size();
            for (std::size_t i = 0; i < n; ++i) {
                if (state == 0) {
                    while (i < n && !starts_[bytes[i]]) ++i;
                    if (i == n) break;
                }
                state = dense_[state * class_count_ + classes_[bytes[i]]];
                const std::uint32_t id = outputs_[state];
                if (id != NONE) found(id, i + 1);
            }
            return;
        }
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

    // A set whose automaton has at most this many (state, byte class) pairs also gets a dense
    // table (256 KB at most): the same answers, without searching children or failing back.
    static constexpr std::size_t DENSE_LIMIT = std::size_t{1} << 16;
    void build_dense();

    std::vector<Node> nodes_;             // breadth-first: node 0 is the root
    std::vector<unsigned char> labels_;   // labels_[k] is the byte leading into node k
    std::vector<std::uint32_t> lengths_;  // per pattern

    // The dense form, when built: bytes of no pattern share class 0.
    std::vector<std::uint32_t> dense_;    // [state * class_count_ + class] -> state
    std::vector<std::uint32_t> outputs_;  // per state, its node's output
    std::uint8_t classes_[256] = {};
    bool starts_[256] = {};  // bytes the root has a child for
    std::size_t class_count_ = 0;
};

}  // namespace vorelin::platform::substring_finder
