// The one place where regular expressions are compiled.
//
// Rule tables are written for a Unicode-aware engine: \d is any decimal digit (\p{Nd}), \s is
// Unicode White_Space and \w a Unicode word character; \b and \B are boundaries between a Unicode
// word character and anything else ("catégorie" has none after "cat"). RE2's shorthand classes
// and its \b are ASCII-only, so every expression is rewritten first and then compiled as UTF-8,
// with errors returned rather than logged. Matching stays linear in the input.
//
// A \b at the very start or end of a match tests the character outside it, which RE2 can only do
// by consuming it: such an expression captures that neighbour in a named group of its own. Its
// matches are to be looked for with `search` or `find` (which reports the span without the
// neighbour), not with RE2's own anchored or replacing calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace vorelin::platform::regex {

class CompileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    bool captures = false;          // existence-only searches need no capture groups
    bool case_insensitive = false;  // the tables use (?i) instead, where they need it
    // The program is also asked where its unanchored matches start (`find`, replacing): RE2
    // answers that with a reverse program of its own, built here too.
    bool match_starts = false;
};

// Rewrites \d \s \w \D \S \W into Unicode classes; everything else is copied unchanged.
std::string rewrite_unicode_classes(std::string_view pattern);

struct BoundaryRewrite {
    std::string pattern;
    bool context_groups = false;  // neighbours of the match are consumed into named groups
};

// Rewrites \b and \B into RE2 syntax with Unicode word characters (see regex_boundaries.cpp);
// everything else is copied unchanged. Throws CompileError for a boundary whose answer cannot be
// expressed exactly: neither refused nor ASCII, such an expression must be rewritten by hand.
BoundaryRewrite rewrite_word_boundaries(std::string_view pattern);

// The expression as RE2 is given it by `compile`: boundaries, then shorthand classes rewritten.
std::string rewrite(std::string_view pattern);

// Compiles after rewriting; throws CompileError with RE2's message. An expression that needs
// captures cannot have a \b at the edge of its match (its groups would be renumbered).
//
// Every program is handed out ready for the searches it is compiled for: RE2 builds some parts
// of a program when a search first needs them (the reverse program of an expression anchored at
// its end only, or of one asked where its matches start), and those are built here, so that no
// search compiles anything.
std::shared_ptr<const re2::RE2> compile(std::string_view pattern, const Options& options = {});

// For texts of ASCII characters only: the expression with ASCII classes and RE2's own \b and \B
// (which on such a text give the Unicode answers), read as Latin-1, without captures. On a text
// holding anything above 127 its answers are not the expression's. It compiles many times faster
// than `compile`'s program, whose Unicode classes are most of its size. Throws CompileError where
// `compile` would refuse the boundaries, or with RE2's message.
std::string rewrite_for_ascii(std::string_view pattern);
std::shared_ptr<const re2::RE2> compile_for_ascii(std::string_view pattern);

// The ASCII programs of up to 64 expressions as one RE2 set, for texts of ASCII characters only:
// one pass tells which of them match somewhere in a text, where searching each costs a pass (and
// a search's fixed cost) per expression. Safe to share between threads; copies share one set.
class AsciiSet {
public:
    // Nothing when the set cannot be built: more than 64 expressions, one that
    // `compile_for_ascii` refuses, or one RE2 refuses in a set.
    static std::optional<AsciiSet> compile(std::span<const std::string_view> patterns);

    // Bit i set when expression i matches somewhere in `ascii_text`; nothing when the set's
    // automaton ran out of memory on this text.
    std::optional<std::uint64_t> matching(std::string_view ascii_text) const;

private:
    struct Compiled;
    std::shared_ptr<const Compiled> compiled_;
};

// How many programs and sets this process has compiled so far.
std::uint64_t programs_compiled();

// True when the expression cannot match a piece of a text it does not match: it has no anchor
// (^ $ \A \z) and no word-boundary test (\b \B), so a match never depends on what lies outside
// it. False where the syntax is not plainly read (\Q...\E, an unclosed class), which only means
// searching.
bool matches_only_within(std::string_view pattern);

// Unanchored search anywhere in `text`.
bool search(const re2::RE2& regex, std::string_view text);

// The leftmost match starting at or after byte `pos` of UTF-8 `text` (`pos` on a character
// boundary; the search sees the whole text around it), without the neighbours a boundary
// consumed.
std::optional<std::string_view> find(const re2::RE2& regex, std::string_view text,
                                     std::size_t pos = 0);

}  // namespace vorelin::platform::regex
