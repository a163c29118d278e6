// Which of several sets of texts occur in a text, in one pass: an automaton over all the texts
// whose states carry the sets of the texts that end there (overlapping occurrences included).
// ASCII case is ignored in texts and input alike. Built once, searched concurrently.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorelin::platform::literal_sets {

// `Words` 64-bit words of sets: the bits of set i are bit i % 64 of word i / 64.
template <std::size_t Words>
class BasicLiteralSets {
public:
    static constexpr std::size_t MAX_SETS = 64 * Words;
    using Bits = std::array<std::uint64_t, Words>;

    // `sets[i]` holds the texts of set i; at most MAX_SETS sets. An empty text occurs in every
    // input; a set without texts never occurs.
    explicit BasicLiteralSets(std::span<const std::vector<std::string>> sets);

    // Bit i is set when some text of set i occurs in `text`.
    Bits occurring_sets(std::string_view text) const;

    // The same for an automaton of one word.
    std::uint64_t occurring(std::string_view text) const requires(Words == 1) {
        return occurring_sets(text)[0];
    }

    std::size_t size() const { return sets_; }

private:
    std::size_t sets_ = 0;
    Bits all_{};    // the bits of the sets that can occur at all
    Bits empty_{};  // sets holding the empty text
    std::uint8_t byte_class_[256] = {};
    std::uint32_t stride_ = 1;
    // States are premultiplied by stride_; those below reporting_ report sets (out_, indexed by
    // state / stride_), the others report nothing.
    std::vector<std::uint32_t> next_;  // state + class -> state
    std::vector<Bits> out_;
    std::uint32_t reporting_ = 0;
    std::uint32_t root_ = 0;
};

using LiteralSets = BasicLiteralSets<1>;
// Enough sets for the clauses of every pattern table of the library in one automaton.
using WideLiteralSets = BasicLiteralSets<4>;

// Whether one of a few texts of two or three bytes may occur in a text, ASCII case ignored, tried
// at sixteen positions at a time: a quick "none of them" in front of an automaton's pass, for a
// question that only these texts can answer yes. It never says no where one occurs; it may say
// yes where none does (bytes are compared with their 0x20 bit set, so "@" stands for "`" too, and
// a text of three bytes may be taken to go on past the end), and the caller asks the automaton
// then.
class ShortTexts {
public:
    static constexpr std::size_t MAX_TEXTS = 8;

    // No texts: nothing occurs.
    ShortTexts() = default;
    // Nothing for more than MAX_TEXTS texts, or a text shorter than two or longer than three
    // bytes, or one with a byte outside ASCII.
    static std::optional<ShortTexts> of(std::span<const std::string> texts);

    bool may_occur_in(std::string_view text) const;
    std::size_t size() const { return count_; }

private:
    // Text i's bytes with 0x20 set, each repeated sixteen times; a two-byte text repeats its
    // second byte as its third, and `lengths_` tells.
    alignas(16) unsigned char splat_[MAX_TEXTS][3][16] = {};
    std::uint8_t lengths_[MAX_TEXTS] = {};
    std::size_t count_ = 0;

    std::uint32_t block(const unsigned char* p) const;
};

extern template class BasicLiteralSets<1>;
extern template class BasicLiteralSets<4>;

}  // namespace vorelin::platform::literal_sets
