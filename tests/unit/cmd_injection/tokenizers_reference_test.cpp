// The shell tokenizers pass runs of characters that change nothing without testing each one in
// full. Against a character-by-character reading of the same rules, on random command lines made
// of the characters the rules care about.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/evaluation/rules/cmd_injection/bash_tokenizer.hpp"
#include "core/evaluation/rules/cmd_injection/windows_shell_tokenizer.hpp"
#include "platform/unicode.hpp"
#include "platform/utf8.hpp"

namespace {

namespace cmdi = vorelin::evaluation::rules::cmd_injection;
using Boundaries = std::vector<std::uint64_t>;

// The rules over decoded characters, one at a time.
class Reference {
public:
    // Decoding first makes i_ and the recorded boundaries count characters, not bytes.
    explicit Reference(std::string_view text) : c_(vorelin::platform::utf8::decode(text)) {}

    // Each branch leaves i_ on the last character it consumed, and the loop's ++i_ steps past it.
    // The two stacks hold the state to return to when a substitution closes, so a "$(" met inside
    // double quotes goes back to Double at its ")".
    Boundaries bash() {
        enum class S { Between, Word, Single, Double };
        std::vector<S> parens, backticks;
        // Gives the next state, or nullopt with i_ untouched so that the caller tries its next
        // rule. Depth stays within 0 to 2, since pushes happen only at 0 and 1. The text `\``
        // records 0 (opens), 1 (opens the nested one) and 3: at depth 2 the bare backquote is
        // refused here and starts a word.
        const auto backtick = [&](S state) -> std::optional<S> {
            if (!is('\\') && !is('`')) return std::nullopt;
            const std::size_t depth = backticks.size();
            if (peek("\\`")) {
                if (depth == 1) {
                    backticks.push_back(state);
                    out_.push_back(i_++);
                    return S::Between;
                }
                if (depth == 2) {
                    out_.push_back(i_++);
                    const S resumed = backticks.back();
                    backticks.pop_back();
                    return resumed;
                }
                // At depth 0 the pair is passed over with no boundary and the state stays, so in
                // Between it does not start a word.
                ++i_;
                return state;
            }
            if (is('`')) {
                if (depth == 0) {
                    backticks.push_back(state);
                    out_.push_back(i_);
                    return S::Between;
                }
                if (depth == 1) {
                    out_.push_back(i_);
                    const S resumed = backticks.back();
                    backticks.pop_back();
                    return resumed;
                }
            }
            return std::nullopt;
        };
        // From Between and Word a "<(" does not get here, since chain() runs first and takes "<"
        // as an operator. Inside double quotes no operators are tried, so there it opens a
        // substitution.
        const auto paren = [&](S state) -> std::optional<S> {
            if (peek("$(") || peek("<(") || peek(">(")) {
                parens.push_back(state);
                out_.push_back(i_++);
                return S::Between;
            }
            if (!parens.empty() && is(')')) {
                out_.push_back(i_);
                const S resumed = parens.back();
                parens.pop_back();
                return resumed;
            }
            return std::nullopt;
        };
        S state = S::Between;
        for (; i_ < c_.size(); ++i_) {
            switch (state) {
                case S::Between:
                    if (chain(cmdi::BashTokenizer::OPERATORS)) {
                        state = S::Between;
                    } else if (auto s = backtick(S::Between)) {
                        state = *s;
                    } else if (auto s = paren(S::Between)) {
                        state = *s;
                    } else if (vorelin::platform::unicode::is_white_space(c_[i_])) {
                    } else if (is('"')) {
                        out_.push_back(i_);
                        state = S::Double;
                    } else if (is('\'')) {
                        out_.push_back(i_);
                        state = S::Single;
                    } else {
                        // A backslash here starts the word without escaping anything; the next
                        // character is read by the Word rules, so "\;" gives 0 and 1.
                        out_.push_back(i_);
                        state = S::Word;
                    }
                    break;
                case S::Word:
                    // This has to run before the plain escape, or "\`" would be skipped and a
                    // nested substitution would neither open nor close. Quotes are not tested
                    // inside a word: a"b c" gives 0, 3 and 4.
                    if (auto s = backtick(S::Word)) {
                        state = *s;
                    } else if (is('\\')) {
                        // A trailing backslash moves i_ to the end and the loop's ++i_ one past
                        // it, which the "<" in the loop condition still stops.
                        ++i_;
                    } else if (chain(cmdi::BashTokenizer::OPERATORS)) {
                        state = S::Between;
                    } else if (auto s = paren(S::Word)) {
                        state = *s;
                    } else if (vorelin::platform::unicode::is_white_space(c_[i_])) {
                        // The first white space after a word is recorded; the rest of the run is
                        // passed silently in Between, so "a" and "b" with two spaces between them
                        // give 0, 1 and 3.
                        out_.push_back(i_);
                        state = S::Between;
                    }
                    break;
                case S::Single:
                    if (is('\'')) {
                        out_.push_back(i_);
                        // Text glued to the closing quote gets a boundary of its own: 'a'b gives
                        // 0, 2 and 3.
                        state = S::Between;
                    }
                    break;
                case S::Double:
                    // The order is the reverse of Word: "\`" in double quotes is skipped at every
                    // depth, and only a bare backquote reaches backtick().
                    if (is('\\')) {
                        ++i_;
                    } else if (auto s = backtick(S::Double)) {
                        state = *s;
                    } else if (auto s = paren(S::Double)) {
                        state = *s;
                    } else if (is('"')) {
                        out_.push_back(i_);
                        state = S::Between;
                    }
                    break;
            }
        }
        return out_;
    }

    Boundaries windows() {
        enum class S { Between, Word, Double };
        // The loop alone would return nothing here, which is right for bash but not for the
        // Windows rules.
        if (c_.empty()) return {0};
        const auto delimiter = [&] {
            return vorelin::platform::unicode::is_white_space(c_[i_]) || is(',') || is(';') ||
                   is('=');
        };
        S state = S::Between;
        for (; i_ < c_.size(); ++i_) {
            switch (state) {
                case S::Between:
                    if (is('^')) {
                        // i_++ skips the escaped character, so "^&a" is one word at 0.
                        out_.push_back(i_++);
                        state = S::Word;
                    } else if (is('"')) {
                        out_.push_back(i_);
                        state = S::Double;
                    } else if (chain(cmdi::WinShellTokenizer::OPERATORS) || delimiter()) {
                        // chain() has already recorded an operator and moved i_; a delimiter
                        // between words leaves no boundary.
                        state = S::Between;
                    } else {
                        out_.push_back(i_);
                        state = S::Word;
                    }
                    break;
                case S::Word:
                    if (is('^')) {
                        ++i_;
                    } else if (chain(cmdi::WinShellTokenizer::OPERATORS)) {
                        state = S::Between;
                    } else if (delimiter()) {
                        out_.push_back(i_);
                        state = S::Between;
                    }
                    break;
                case S::Double:
                    // Tested before the single quote, or the first of a pair would close the
                    // string: "a""b" gives only 0 and 5.
                    if (peek("\"\"")) {
                        ++i_;
                    } else if (is('"')) {
                        out_.push_back(i_);
                        state = S::Between;
                    }
                    break;
            }
        }
        return out_;
    }

private:
    bool is(char c) const { return i_ < c_.size() && c_[i_] == static_cast<char32_t>(c); }
    // Needs i_ <= c_.size(), as the unsigned subtraction would wrap. The loops ask before they
    // advance i_.
    bool peek(std::string_view ascii) const {
        if (c_.size() - i_ < ascii.size()) return false;
        for (std::size_t k = 0; k < ascii.size(); ++k) {
            if (c_[i_ + k] != static_cast<char32_t>(ascii[k])) return false;
        }
        return true;
    }
    // The first operator that fits wins, so a longer one must stand before its own prefix in the
    // list. The lists are the tokenizers' own: the comparison covers the scan, not their contents.
    template <std::size_t N>
    bool chain(const std::string_view (&operators)[N]) {
        for (std::string_view op : operators) {
            if (peek(op)) {
                out_.push_back(i_);
                i_ = std::min(i_ + op.size() - 1, c_.size());
                return true;
            }
        }
        return false;
    }

    std::u32string c_;
    std::size_t i_ = 0;
    Boundaries out_;
};

TEST(ShellTokenizersReference, RandomCommandLines) {
    // Multi-byte characters are whole pieces, which keeps the text valid UTF-8 while byte offsets
    // and character positions drift apart.
    const std::string pieces[] = {"a",           "Z",
                                  "_",           "/",
                                  ".",           "0",
                                  "1",           "2",
                                  "3",           ">",
                                  ">>",          "<",
                                  "<<",          "&",
                                  "&&",          "|",
                                  "||",          ";",
                                  "`",           "\\`",
                                  "\\",          "$(",
                                  ")",           "<(",
                                  ">(",          "\"",
                                  "'",           "^",
                                  ",",           "=",
                                  " ",           "\t",
                                  "\xc3\xa9",    "\xe3\x80\x80",
                                  "\xc2\xa0",    "2>",
                                  "1>>",         "&>",
                                  "|&",          "\"\"",
                                  "img/p12.jpg", "  "};
    // The fixed seed gives the same commands on every run, so a failure can be repeated.
    std::mt19937 rng(99);
    for (int round = 0; round < 5000; ++round) {
        std::string command;
        for (int k = static_cast<int>(rng() % 50); k > 0; --k) {
            command += pieces[rng() % std::size(pieces)];
        }
        // Each call needs a new Reference, because i_ and out_ are not reset.
        ASSERT_EQ(cmdi::bash_boundaries(command), Reference(command).bash()) << command;
        ASSERT_EQ(cmdi::windows_shell_boundaries(command), Reference(command).windows()) << command;
    }
}

}  // namespace
