// The required literals of every pattern table of the rules in one automaton: one pass over an
// input tells every pattern-based rule which of its patterns can match it at all, instead of a
// pass per rule.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/evaluation/match_engine/matches.hpp"

namespace vorelin::evaluation::rules::pattern_literals {

// The pattern tables in the shared automaton.
enum class Table : std::size_t { PathTraversal, SqlInjection, CmdInjection, Mongo, Ssjs };

// Built from the rules' tables on first use, then shared read-only.
const match_engine::SharedLiterals& shared();

// A table's compiled patterns, screened through the shared automaton; `definitions` must be that
// table's pattern definitions.
std::vector<match_engine::Pattern> compile(
    std::span<const match_engine::ProtoRegex> definitions, Table table,
    match_engine::SearchedTogether together = match_engine::SearchedTogether::No);

}  // namespace vorelin::evaluation::rules::pattern_literals
