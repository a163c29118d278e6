// TEMPORARY: stand-ins for two functions that land from other branches; removed on merge.
#pragma once

#include <optional>
#include <string_view>

#include "core/agent_config/definitions.hpp"

namespace vorelin::is_safe_checkers::safe_headers {
inline bool is_safe(std::string_view, std::string_view) {
    return false;
}
}  // namespace vorelin::is_safe_checkers::safe_headers

namespace vorelin::evaluation::rules::bot_blocker {
inline std::optional<match_engine::Findings> check_for_bot(
    const agent_config::definitions::RuleConfig&, std::string_view) {
    return std::nullopt;
}
}  // namespace vorelin::evaluation::rules::bot_blocker
