// The match engine: compiles a rule's pattern definitions once and answers which of them match
// an input, after cheap pre-conditions answered from the input's traits.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/evaluation/match_engine/pattern.hpp"
#include "core/evaluation/rules/input_traits.hpp"

namespace vorelin::evaluation::match_engine {

// The required literals of several pattern tables in one automaton: for each table, and each
// pattern of it, the word and bits of its clauses (no bits: none could be read, or they did not
// fit). A pattern's clauses share one word.
struct SharedLiterals {
    struct Slot {
        std::uint64_t bits = 0;
        std::uint8_t word = 0;
        // The beginnings of one clause (CandidateIndex::QuickNone); empty when no clause has
        // few enough short ones.
        std::vector<std::string> beginnings;
    };
    std::shared_ptr<const platform::literal_sets::WideLiteralSets> automaton;
    std::vector<std::vector<Slot>> tables;

    static SharedLiterals of(std::span<const std::span<const ProtoRegex>> tables);
};

// Whether a table's expressions are also compiled as one set, for a rule that asks which of
// several match one text (get_matches_together, get_matches_of); without it, or for a text that
// is not ASCII, they are searched one by one.
enum class SearchedTogether : bool { No, Yes };

// The compiled patterns in definition order; the first expression that does not compile raises a
// failure naming the pattern id and the compiler's error. Everything a search needs is compiled
// here, nothing later. The required literals go into an automaton of the table's own.
std::vector<Pattern> convert_proto_regexes(std::span<const ProtoRegex> definitions,
                                           SearchedTogether together = SearchedTogether::No);

// The same, with the required literals screened through `shared`, where `definitions` is table
// `table`.
std::vector<Pattern> convert_proto_regexes(std::span<const ProtoRegex> definitions,
                                           const SharedLiterals& shared, std::size_t table,
                                           SearchedTogether together = SearchedTogether::No);

namespace matches {

// Nothing when no pattern matches; otherwise one finding per matching pattern, in order.
std::optional<Findings> get_matches(std::span<const Pattern> patterns, std::string_view input,
                                    const rules::InputTraits& traits);

// The same answer; where more than one expression is left to search after the literals and
// pre-conditions, they are searched together in one pass of the table's set. For texts where
// several expressions usually survive the literals (an SQL window of an attack).
std::optional<Findings> get_matches_together(std::span<const Pattern> patterns,
                                             std::string_view input,
                                             const rules::InputTraits& traits);

// For many pieces of one text (the SQL rule's windows), the literals and pre-conditions are
// answered once for the text instead of once per piece: bit i set when pattern i may match the
// text or a piece of it (its literals occur in the text, its pre-conditions other than the
// length hold for `traits`). Nothing for a table of more than 64 patterns.
std::optional<std::uint64_t> candidates_within(std::span<const Pattern> patterns,
                                               std::string_view text,
                                               const rules::InputTraits& traits);

// Then the answer of `get_matches_together(patterns, piece, traits)` for a piece of that text:
// the candidates long enough for the piece, searched together.
std::optional<Findings> get_matches_of(std::span<const Pattern> patterns, std::uint64_t candidates,
                                       std::string_view piece);

// Of `candidates`, the patterns that may still match a piece of a text on which they matched
// nothing (get_matches_of found nothing there): those whose expressions test anchors or word
// boundaries.
std::uint64_t may_match_pieces(std::span<const Pattern> patterns, std::uint64_t candidates);

// False when no pattern can match `text` or any piece of it: every pattern has required literals
// and none of them occurs in `text`. The traits describe `text` (or a longer input holding it).
bool may_match_within(std::span<const Pattern> patterns, std::string_view text,
                      const rules::InputTraits& traits);

}  // namespace matches
}  // namespace vorelin::evaluation::match_engine
