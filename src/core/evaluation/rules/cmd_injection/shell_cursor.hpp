// What the bash and Windows tokenizers share: a cursor over the characters of a command line that
// records token boundaries as character indices, and the test for an operator at the cursor.
//
// Positions are characters (Unicode scalar values from 0), not bytes: the host counts the span of
// its input in characters. Every character the tokenizers look for is ASCII, so an operator test
// can compare bytes at the cursor's byte offset.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/unicode.hpp"
#include "platform/utf8.hpp"

namespace vorelin::evaluation::rules::cmd_injection {

// Character indices at which tokens begin (and quoted strings end), in increasing order.
using Boundaries = std::vector<std::uint64_t>;

// A shell's operator list, in the order the operators are tried, with the operators each
// character can start: most characters are rejected with one table lookup, and the others try
// only the operators that begin with them (still in list order).
class OperatorList {
public:
    template <std::size_t N>
    constexpr explicit OperatorList(const std::string_view (&operators)[N]) : list_(operators) {
        static_assert(N <= 32, "one bit per operator");
        for (std::size_t i = 0; i < N; ++i) {
            starting_[static_cast<unsigned char>(operators[i][0])] |= std::uint32_t{1} << i;
        }
    }

    bool may_start(char32_t c) const { return c < 128 && starting_[c] != 0; }
    // Bit i: operator i of the list begins with `c` (an ASCII character).
    std::uint32_t starting_with(char32_t c) const { return c < 128 ? starting_[c] : 0; }
    std::span<const std::string_view> list() const { return list_; }

private:
    std::span<const std::string_view> list_;
    std::array<std::uint32_t, 128> starting_{};
};

// Per ASCII character, in one tokenizer state: 0 -- it needs the state's full test; 1 -- it
// changes nothing; any other value v -- it changes nothing unless the next byte is v (it begins
// only operators of two or more characters whose second character is v, such as "2>").
using PlainTable = std::array<std::uint8_t, 128>;

// The table of the characters for which `is_plain` holds, given the operators the state looks
// for (an operator character is plain only where no operator can begin at it).
template <std::size_t N, class IsPlain>
constexpr PlainTable plain_characters(const std::string_view (&operators)[N], IsPlain is_plain) {
    PlainTable plain{};
    for (unsigned c = 0; c < 128; ++c) {
        plain[c] = is_plain(static_cast<char32_t>(c)) ? 1 : 0;
        bool begins_any = false;
        bool same_second = true;
        unsigned char second = 0;
        for (std::string_view op : operators) {
            if (static_cast<unsigned char>(op[0]) != c) continue;
            begins_any = true;
            if (op.size() < 2 || (second != 0 && second != static_cast<unsigned char>(op[1]))) {
                same_second = false;
            } else {
                second = static_cast<unsigned char>(op[1]);
            }
        }
        if (begins_any) plain[c] = plain[c] != 0 && same_second && second > 1 ? second : 0;
    }
    return plain;
}

// The text must be valid UTF-8 (the exports check it before tokenizing).
class ShellCursor {
public:
    ShellCursor(std::string_view text, Boundaries& boundaries)
        : text_(text), boundaries_(boundaries) {
        load();
    }

    bool at_end() const { return byte_ >= text_.size(); }
    std::uint64_t index() const { return index_; }
    // The current character; 0 at the end.
    char32_t ch() const { return ch_; }
    bool is(char c) const { return !at_end() && ch_ == static_cast<char32_t>(c); }
    bool is_white_space() const { return !at_end() && platform::unicode::is_white_space(ch_); }

    // True when the text at the current character begins with these (ASCII) characters.
    bool peek(std::string_view ascii) const {
        if (text_.size() - byte_ < ascii.size()) return false;
        // At most three characters: a plain loop beats a call to memcmp.
        for (std::size_t k = 0; k < ascii.size(); ++k) {
            if (text_[byte_ + k] != ascii[k]) return false;
        }
        return true;
    }

    void record() { boundaries_.push_back(index_); }

    // Moves over the ASCII characters after the current one that change nothing by `plain`,
    // leaving the last of them current: the tokenizer's step then goes on from the first
    // character that needs its full test.
    void pass_plain(const PlainTable& plain) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
        const std::size_t n = text_.size();
        const std::size_t first = byte_ + len_;
        std::size_t pos = first;
        while (pos < n) {
            const unsigned char b = bytes[pos];
            if (b >= 0x80) break;
            const std::uint8_t p = plain[b];
            if (p == 0 || (p != 1 && pos + 1 < n && bytes[pos + 1] == p)) break;
            ++pos;
        }
        if (pos == first) return;
        index_ += pos - first;
        byte_ = pos - 1;
        ch_ = bytes[byte_];
        len_ = 1;
    }

    // Makes the next character current; does nothing at the end.
    void next() {
        if (at_end()) return;
        byte_ += len_;
        ++index_;
        load();
    }

    // Moves `count` characters forward, stopping at the end.
    void advance(std::size_t count) {
        for (; count > 0 && !at_end(); --count) next();
    }

    // If one of `operators` (ASCII) begins here: records the current index,
    // makes the operator's last character current and returns true.
    bool check_chain(const OperatorList& operators) {
        for (std::uint32_t candidates = operators.starting_with(ch_); candidates != 0;
             candidates &= candidates - 1) {
            const std::string_view op = operators.list()[std::countr_zero(candidates)];
            if (peek(op)) {
                record();
                advance(op.size() - 1);
                return true;
            }
        }
        return false;
    }

private:
    void load() {
        if (at_end()) {
            ch_ = 0;
            len_ = 0;
        } else if (const auto b = static_cast<unsigned char>(text_[byte_]); b < 0x80) {
            ch_ = b;
            len_ = 1;
        } else {
            ch_ = platform::utf8::decode_at(text_, byte_, len_);
        }
    }

    std::string_view text_;
    Boundaries& boundaries_;
    std::size_t byte_ = 0;
    std::size_t len_ = 0;
    std::uint64_t index_ = 0;
    char32_t ch_ = 0;
};

}  // namespace vorelin::evaluation::rules::cmd_injection
