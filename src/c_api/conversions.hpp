// Argument conversions shared by the exports.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "core/agent_config/definitions.hpp"
#include "core/error.hpp"
#include "platform/utf8.hpp"

namespace tessaryn_c::conversions {

// Fails with "<failure_context>: <description of the UTF-8 error>" when `text` is not UTF-8.
inline void utf8_check(std::string_view text, std::string_view failure_context) {
    if (auto error = vorelin::platform::utf8::validate(text)) {
        vorelin::fail(std::string(failure_context) + ": " + error->describe());
    }
}

// The NUL-terminated text at `ptr` (not null) as UTF-8; otherwise fails with
// "<failure_context>: <description of the UTF-8 error>".
inline std::string_view utf8_arg(const char* ptr, std::string_view failure_context) {
    std::string_view text(ptr, std::strlen(ptr));
    utf8_check(text, failure_context);
    return text;
}

// Only the lowest bit of a C flag counts, whatever byte the host passed.
inline bool flag_arg(const bool& flag) {
    return (*reinterpret_cast<const unsigned char*>(&flag) & 1) != 0;
}

// Any non-zero byte counts as true.
inline bool any_byte_arg(const bool& flag) {
    return *reinterpret_cast<const unsigned char*>(&flag) != 0;
}

// The rules of a mask 1..1023 in ascending bit order; otherwise fails with
// "<context>: Failed to convert rule_set".
inline vorelin::agent_config::definitions::RuleList rules_arg(std::uint64_t rules_mask,
                                                              std::string_view context) {
    return vorelin::with_context(context, [&] {
        auto rules = vorelin::agent_config::definitions::rules_from_mask(rules_mask);
        if (!rules) vorelin::fail("Failed to convert rule_set");
        return *rules;
    });
}

// Checks that a mask names rules (1..1023) without building their list, for the exports that look
// their rules up by mask; fails exactly as rules_arg does.
inline void rules_mask_arg(std::uint64_t rules_mask, std::string_view context) {
    if (rules_mask != 0 && rules_mask <= vorelin::agent_config::definitions::MAX_RULES_MASK) return;
    rules_arg(rules_mask, context);  // fails
}

}  // namespace tessaryn_c::conversions
