#include "core/evaluation/rules/cmd_injection/cmd_injection.hpp"
#include "core/evaluation/rules/pattern_rule.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/agent_config/logging.hpp"
#include "core/evaluation/match_engine/matches.hpp"
#include "core/evaluation/rules/cmd_injection/bash_tokenizer.hpp"
#include "core/evaluation/rules/cmd_injection/score.hpp"
#include "core/evaluation/rules/cmd_injection/semantic_dangerous_path.hpp"
#include "core/evaluation/rules/cmd_injection/windows_shell_tokenizer.hpp"
#include "core/evaluation/rules/cmd_injection/worth_watching.hpp"
#include "core/evaluation/rules/pattern_literals.hpp"
#include "platform/regex.hpp"

namespace vorelin::evaluation::rules::cmd_injection {

using namespace agent_config::definitions;
using match_engine::ProtoRegex;

RuleConfig CmdInjection::init() const {
    // The pre-check's expression and the dangerous-path check's, compiled with the rule's.
    (void)worth_watching::COMMANDS();
    semantic_dangerous_path::prepare();
    return CmdInjectionConfig{
        pattern_literals::compile(pattern_definitions(), pattern_literals::Table::CmdInjection),
        MIN_INPUT_LEN};
}

bool CmdInjection::is_worth_watching(const RuleConfig&, std::string_view input,
                                     const InputTraits& traits) const {
    if (input.size() < 3) return false;
    // Without one of & ; | $ < > ` / - no alternative of the expression can match.
    if (!traits.has_class(PUNCT_GROUP_1)) return false;
    return platform::regex::search(worth_watching::COMMANDS(), input);
}

std::optional<Findings> CmdInjection::get_matches(const RuleConfig& config, std::string_view input,
                                                  const InputTraits& traits) const {
    // Letters and digits alone cannot form any of the patterns.
    if (is_plain_alnum(traits)) return std::nullopt;
    return match_slot_patterns<CmdInjectionConfig>(config, input, traits);
}

double CmdInjection::score(std::span<const Finding> findings) const {
    return score_by_kind(findings);
}

std::optional<CommandBreakout> first_breakout(const Boundaries& boundaries, std::uint64_t start,
                                              std::uint64_t end) {
    // Boundaries come in increasing order: the first one after the start decides.
    const auto at = std::upper_bound(boundaries.begin(), boundaries.end(), start);
    if (at == boundaries.end() || *at >= end) return std::nullopt;
    return CommandBreakout{start, end, *at, at == boundaries.begin() ? 0 : *(at - 1)};
}

std::string describe(const std::optional<CommandBreakout>& result) {
    if (!result) return "None";
    return fmt::format(
        "Some(CmdiSinkResult {{ start_index: {}, end_index: {}, boundary_overrun_index: {}, "
        "input_boundary_index: {} }})",
        result->start_index, result->end_index, result->boundary_overrun_index,
        result->input_boundary_index);
}

std::optional<CommandBreakout> check_command(std::uint32_t input_index, std::uint32_t input_len,
                                             std::string_view command) {
    const std::uint64_t start = input_index;
    const std::uint64_t end = start + input_len;
    // The host does not know which shell will run the command: a break-out under bash rules is
    // enough; only when there is none do the Windows rules get their turn.
    if (auto found = first_breakout(bash_boundaries(command), start, end)) return found;
    auto result = first_breakout(windows_shell_boundaries(command), start, end);
    LOG_DEBUG(TARGET, "check_command - result: {}. input_index: {}. input_len: {}. command: {}",
              describe(result), input_index, input_len, agent_config::logging::cut_input(command));
    return result;
}

}  // namespace vorelin::evaluation::rules::cmd_injection
