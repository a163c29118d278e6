// The kind-based score of the command-injection rule, which the path-traversal rule shares:
// a finding of kind 3 or 2 marks an attack (90), else one of kind 1 is worth watching (10).
#pragma once

#include <algorithm>
#include <span>

#include "core/evaluation/match_engine/pattern.hpp"

namespace vorelin::evaluation::rules::cmd_injection {

inline double score_by_kind(std::span<const match_engine::Finding> findings) {
    auto any_kind = [&](auto pred) { return std::any_of(findings.begin(), findings.end(), pred); };
    if (any_kind([](const auto& f) { return f.kind == 3 || f.kind == 2; })) return 90.0;
    if (any_kind([](const auto& f) { return f.kind == 1; })) return 10.0;
    return 0.0;
}

}  // namespace vorelin::evaluation::rules::cmd_injection
