// Which of several sets of texts occur in a text, in one pass: an automaton over all the texts
// whose states carry the sets of the texts that end there (overlapping occurrences included).
// ASCII case is ignored in texts and input alike. Built once, searched concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::literal_sets {

class LiteralSets {
public:
    static constexpr std::size_t MAX_SETS = 64;

    // `sets[i]` holds the texts of set i; at most MAX_SETS sets. An empty text occurs in every
    // input; a set without texts never occurs.
    explicit LiteralSets(std::span<const std::vector<std::string>> sets);

    // Bit i is set when some text of set i occurs in `text`.
    std::uint64_t occurring(std::string_view text) const;

    std::size_t size() const { return sets_; }

private:
    std::size_t sets_ = 0;
    std::uint64_t all_ = 0;    // the bits of the sets that can occur at all
    std::uint64_t empty_ = 0;  // sets holding the empty text
    std::uint8_t byte_class_[256] = {};
    std::uint32_t stride_ = 1;
    // States are premultiplied by stride_; those below reporting_ report sets (out_, indexed by
    // state / stride_), the others report nothing.
    std::vector<std::uint32_t> next_;  // state + class -> state
    std::vector<std::uint64_t> out_;
    std::uint32_t reporting_ = 0;
    std::uint32_t root_ = 0;
};

}  // namespace platform::literal_sets
