// The command-injection rule, which judges one untrusted value on its own, and the command sink
// check, which judges where an untrusted value sits inside a command line about to be run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules::cmd_injection {

inline constexpr std::string_view TARGET = "vorelin::evaluation::rules::cmd_injection";

// The pattern table (cmd_injection_patterns.cpp), in definition order: findings come out in it.
const std::vector<match_engine::ProtoRegex>& pattern_definitions();

inline constexpr RuleFacts FACTS = {
    .type = RuleType::CmdInjection,
    .input_types = input_types::FREE_TEXT.without({InputType::RawBody, InputType::UriPath}),
    // CmdInjection::MIN_INPUT_LEN, which the gates' test holds it to.
    .match_gate = {.min_len = 5, .need = NOT_PLAIN_ALNUM},
    // Without one of & ; | $ < > ` / - no command can be chained.
    .worth_gate = {.min_len = 3, .need = {.classes = PUNCT_GROUP_1}},
};

class CmdInjection final : public Rule {
public:
    // Inputs shorter than this (bytes) are never matched.
    static constexpr std::size_t MIN_INPUT_LEN = 5;

    RuleConfig init() const override;
    constexpr CmdInjection() : Rule(FACTS) {}
    bool implements_worth_watching() const override { return true; }
    bool is_worth_watching(const RuleConfig& config, std::string_view input,
                           const InputTraits& traits) const override;
    std::optional<Findings> get_matches(const RuleConfig& config, std::string_view input,
                                        const InputTraits& traits) const override;
    double score(std::span<const Finding> findings) const override;
};

// Where an untrusted input breaks out of its token in a command line; character indices.
struct CommandBreakout {
    std::uint64_t start_index = 0;             // the input's first character
    std::uint64_t end_index = 0;               // just after the input
    std::uint64_t boundary_overrun_index = 0;  // the first boundary strictly inside the input
    std::uint64_t input_boundary_index = 0;    // the boundary before it, 0 when there is none

    bool operator==(const CommandBreakout&) const = default;
};

// The first boundary strictly inside [start, end), with the boundary before it (0 when none);
// `boundaries` is increasing.
std::optional<CommandBreakout> first_breakout(const std::vector<std::uint64_t>& boundaries,
                                              std::uint64_t start, std::uint64_t end);

// The result as the sink check's log line shows it: "None" or "Some(CmdiSinkResult { ... })".
std::string describe(const std::optional<CommandBreakout>& result);

// Does the input at [input_index, input_index + input_len) (characters) of `command` (valid
// UTF-8) contain a token boundary? Bash rules first; Windows rules only when bash sees none.
std::optional<CommandBreakout> check_command(std::uint32_t input_index, std::uint32_t input_len,
                                             std::string_view command);

}  // namespace vorelin::evaluation::rules::cmd_injection
