// The kind-based score of the command-injection rule, which the path-traversal and server-side
// JavaScript rules share: any likely attack is an attack (90), else a finding worth watching
// scores 10.
#pragma once

#include <algorithm>
#include <span>

#include "core/evaluation/match_engine/pattern.hpp"

namespace vorelin::evaluation::rules::cmd_injection {

inline double score_by_kind(std::span<const match_engine::Finding> findings) {
    auto any_kind = [&](auto pred) { return std::any_of(findings.begin(), findings.end(), pred); };
    using namespace match_engine::finding_kind;
    if (any_kind([](const auto& f) { return f.kind == ATTACK || f.kind == LIKELY_ATTACK; })) {
        return 90.0;
    }
    if (any_kind([](const auto& f) { return f.kind == WORTH_WATCHING; })) return 10.0;
    return 0.0;
}

}  // namespace vorelin::evaluation::rules::cmd_injection
