// Static pattern definitions, their compiled form, and one matched pattern.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/evaluation/rules/input_traits.hpp"
#include "platform/literal_sets.hpp"
#include "platform/regex.hpp"
#include "platform/regex_literals.hpp"
#include "platform/small_vector.hpp"

namespace re2 {
class RE2;
}

namespace vorelin::evaluation::match_engine {

// What a matched pattern is evidence of; each rule's score reads these.
namespace finding_kind {
inline constexpr std::uint8_t NONE = 0;  // nothing on its own
inline constexpr std::uint8_t WORTH_WATCHING = 1;
inline constexpr std::uint8_t LIKELY_ATTACK = 2;  // an attack, unless the rule's score weighs it
inline constexpr std::uint8_t ATTACK = 3;
}  // namespace finding_kind

// A pattern as a rule lists it in its source.
struct ProtoRegex {
    std::vector<char32_t> required_all;                 // every one must occur
    std::optional<std::vector<char32_t>> required_any;  // at least one must occur, when present
    std::vector<std::uint8_t> excluded_input_types;     // input types the pattern is not tried on
    std::string_view id;
    std::string_view regex;
    std::size_t min_len = 0;                 // inputs shorter than this (bytes) are not tried
    std::uint8_t kind = finding_kind::NONE;  // read by the rule's score
};

// A pattern's expression, compiled when its table is built: its Unicode program, which answers
// for every text, and its ASCII program (platform::regex::compile_for_ascii), which gives the
// same answers on texts of ASCII characters only and is smaller and quicker to run there. Nothing
// is compiled after construction. Safe to share between threads; copies share the programs.
class CompiledRegex {
public:
    CompiledRegex() = default;
    // Fails, naming the expression as "<noun> <id> does not compile: ...", when `pattern` does
    // not compile; `noun` and `id` are static texts of the rule tables, like `pattern`. Where the
    // ASCII program cannot be built, the Unicode one answers for ASCII texts too.
    CompiledRegex(std::string_view id, std::string_view pattern, std::string_view noun = "pattern");

    explicit operator bool() const { return programs_ != nullptr; }

    // The Unicode program.
    const re2::RE2& operator*() const { return *programs_->unicode; }
    const re2::RE2* operator->() const { return programs_->unicode.get(); }

    // Whether the expression matches somewhere in `text`, with the program that answers for it.
    bool search(std::string_view text) const;
    // The same, for a caller that knows whether `text` is ASCII (`ascii` true only when it is).
    // An ASCII text the expression's lead screen (platform::regex::lead_screen) turns away is not
    // searched.
    bool search(std::string_view text, bool ascii) const;

private:
    struct Programs {
        std::shared_ptr<const re2::RE2> unicode;
        std::shared_ptr<const re2::RE2> ascii;  // the Unicode program where none could be built
        // Null when the expression has none.
        std::unique_ptr<const platform::regex::LeadScreen> screen;
        // The expression matches every text: it matches the empty text and nothing in it looks
        // outside the match (no anchor, no word boundary), so it matches at the start of any text.
        bool matches_every_text = false;
    };
    std::shared_ptr<const Programs> programs_;
};

struct Pattern;

// Which patterns of a table of at most 64 may match a text, from the literals found in it, in a few
// operations per literal found instead of a step per pattern: the patterns with a clause at each
// bit of the literal automaton's answer, and what each pattern needs. Built with the table, for
// the table's own vector of patterns (`first`, `size`).
struct CandidateIndex {
    struct Word {
        std::uint8_t word = 0;
        std::uint64_t bits = 0;                // the bits of the table's clauses in this word
        std::array<std::uint64_t, 64> with{};  // bit b: the patterns with a clause at b
    };
    const Pattern* first = nullptr;
    std::size_t size = 0;
    const platform::literal_sets::WideLiteralSets* automaton = nullptr;  // null: no literals
    std::uint64_t unscreened = 0;  // the patterns without literals
    std::vector<Word> words;
    std::array<std::uint64_t, 64> needs{};      // pattern i: the bits of its clauses ...
    std::array<std::uint8_t, 64> needs_word{};  // ... in this word

    // A "none" told without the literal pass, for the many texts that hold none of the
    // characters the table's gated patterns need: only the patterns without a character gate
    // could then pass their literals, and each of those needs a text of one of its clauses,
    // all of which begin with one of a few short texts (`beginnings`, together at most
    // ShortTexts::MAX_TEXTS). A text that holds none of `opens` and none of `beginnings` passes
    // no screened pattern. Unset (`ready` false) when a pattern without a character gate has no
    // such clause. Most texts are told from their traits alone (a beginning can occur only
    // where each of its characters does, in one case or the other); the bytes are looked at
    // only where one could.
    struct QuickNone {
        bool ready = false;
        rules::AsciiSet opens;  // one character each gated pattern needs
        platform::literal_sets::ShortTexts beginnings;
        // The characters of each beginning, ASCII letters in lower case.
        std::array<rules::AsciiSet, platform::literal_sets::ShortTexts::MAX_TEXTS> chars{};

        // For a QuickNone that is `ready`.
        bool turns_away(const rules::InputTraits& traits, std::string_view text) const {
            if (traits.present.intersects(opens)) return false;
            const rules::AsciiSet present = traits.present.with_lower_case();
            for (std::size_t i = 0; i < beginnings.size(); ++i) {
                if (present.contains_all(chars[i])) return !beginnings.may_occur_in(text);
            }
            return true;
        }
    };
    QuickNone quick_none;

    bool indexes(const Pattern* patterns, std::size_t count) const {
        return first != nullptr && patterns == first && count == size;
    }
};

// What the patterns of one table share: the index of their literals, and, for a table whose
// expressions are searched together (SearchedTogether::Yes), their ASCII programs as one set
// (none where it could not be built: the expressions are then searched one by one).
struct PatternTable {
    std::optional<platform::regex::AsciiSet> set;
    CandidateIndex index;
};

// A pattern's cheap pre-conditions in the form the traits answer in a few instructions: the
// characters of `required_all` and `required_any` as sets, the excluded input types as bits.
struct PatternGate {
    rules::AsciiSet all;
    rules::AsciiSet any;
    bool needs_any = false;
    bool never = false;                // `required_all` names a character outside ASCII
    std::uint16_t excluded_types = 0;  // bit t: input type value t is not tried

    static PatternGate of(const std::vector<char32_t>& required_all,
                          const std::optional<std::vector<char32_t>>& required_any,
                          const std::vector<std::uint8_t>& excluded_input_types);

    bool admits_chars(const rules::AsciiSet& present) const {
        return !never && present.contains_all(all) && (!needs_any || present.intersects(any));
    }
    bool admits(const rules::InputTraits& traits) const {
        return ((excluded_types >> traits.input_type) & 1) == 0 && admits_chars(traits.present);
    }
};

// The compiled form, created once and only read afterwards.
struct Pattern {
    std::string_view id;
    CompiledRegex regex;
    std::size_t min_len = 0;
    std::vector<char32_t> required_all;
    std::optional<std::vector<char32_t>> required_any;
    std::vector<std::uint8_t> excluded_input_types;
    std::uint8_t kind = 0;
    // The expression cannot match a piece of a text it does not match (no anchors or word
    // boundaries): a text without a match spares the search of its pieces.
    bool only_within = false;
    // Clauses of texts, each with one text in every match of the expression (ASCII case
    // ignored), read off the expression when it is compiled: the bits `literal_bits` of word
    // `literal_word` in `literal_sets`, an automaton shared with the other patterns of the table
    // and usually with every pattern table of the library (one pass over an input answers for
    // all of them). Null when none could be read. An input failing a clause is not searched.
    std::shared_ptr<const platform::literal_sets::WideLiteralSets> literal_sets;
    std::uint64_t literal_bits = 0;
    std::uint8_t literal_word = 0;
    // The run of patterns from this one on that are screened through the same word: the bits
    // of all their clauses, and the index of the first pattern after the run. When an input
    // holds none of those bits, the rest of the run is passed over at once.
    std::uint64_t run_bits = 0;
    std::uint32_t next_other_word = 0;
    PatternGate gate;

    // What the pattern's table shares: all its expressions as one set, the index of its literals.
    std::shared_ptr<const PatternTable> table;

    // Whether `text` holds every clause of the required literals (true without any).
    bool literals_occur_in(std::string_view text) const;
};

// One matched pattern; the id lives as long as the configuration.
struct Finding {
    std::string_view id;
    std::uint8_t kind = 0;

    bool operator==(const Finding&) const = default;
};

// What a rule found in an input: one or two findings nearly always, kept without an allocation.
using Findings = platform::SmallVector<Finding, 2>;

}  // namespace vorelin::evaluation::match_engine
