// What the bash and Windows tokenizers share: a cursor over the characters of a command line that
// records token boundaries as character indices, and the test for an operator at the cursor.
//
// Positions are characters (Unicode scalar values from 0), not bytes: the host counts the span of
// its input in characters. Every character the tokenizers look for is ASCII, so an operator test
// can compare bytes at the cursor's byte offset.
#pragma once

#include <array>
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

// A shell's operator list, in the order the operators are tried, with the characters that can
// start one: most characters are rejected with one table lookup.
class OperatorList {
  public:
    template <std::size_t N>
    constexpr explicit OperatorList(const std::string_view (&operators)[N]) : list_(operators) {
        for (std::string_view op : operators) starts_[static_cast<unsigned char>(op[0])] = true;
    }

    bool may_start(char32_t c) const { return c < 128 && starts_[c]; }
    std::span<const std::string_view> list() const { return list_; }

  private:
    std::span<const std::string_view> list_;
    std::array<bool, 128> starts_{};
};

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
        if (!operators.may_start(ch_)) return false;
        for (std::string_view op : operators.list()) {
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
