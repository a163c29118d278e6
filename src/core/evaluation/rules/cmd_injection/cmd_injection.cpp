#include "core/evaluation/rules/cmd_injection/cmd_injection.hpp"
#include "core/evaluation/rules/pattern_rule.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/agent_config/logging.hpp"
#include "core/evaluation/match_engine/matches.hpp"
#include "core/evaluation/rules/cmd_injection/bash_tokenizer.hpp"
#include "core/evaluation/rules/cmd_injection/score.hpp"
#include "core/evaluation/rules/cmd_injection/windows_shell_tokenizer.hpp"
#include "core/evaluation/rules/cmd_injection/worth_watching.hpp"
#include "platform/regex.hpp"

namespace vorelin::evaluation::rules::cmd_injection {

using namespace agent_config::definitions;
using match_engine::ProtoRegex;

namespace {

// Every pattern of this rule marks an attack when it matches.
constexpr std::uint8_t KIND = 2;

// In definition order: findings come out in it.
const std::vector<ProtoRegex>& pattern_definitions() {
    static const std::vector<ProtoRegex> definitions = {
        {.required_all = {},
         .required_any = std::vector<char32_t>{U'/', U'-'},
         .excluded_input_types = {},
         .id = "PIPE-NC-SHELL-2",
         .regex =
             R"re((?i:powershell(?:\.exe)? [-/](?:e|c|f))|(?i:(?:(?:ba|c|fi|tc|a|z|da)?sh)\s+-[ilc]\s+>)|(?i:cmd(?:\.exe)?\s+(?:(?:/c)|(?:/k))))re",
         .min_len = 6,
         .kind = KIND},
        {.required_all = {U'/'},
         .required_any = std::nullopt,
         .excluded_input_types = {},
         .id = "PIPE-CAT-PWD",
         .regex = R"re(cat\s(?:.*\s)?/etc/)re",
         .min_len = 8,
         .kind = KIND},
        {.required_all = {},
         .required_any = std::nullopt,
         .excluded_input_types = {},
         .id = "CMD-SYSTEM-2",
         .regex =
             R"re((?i:(?:^|\W+)sc(\.exe)?\s+(?:\\\\\w+\s+)?(?:query|queryex|getdisplayname|getkeyname|enumdepend|qc|start|stop|pause|continue|create|config|delete|control|interrogate|qdescription|description|qfailure|failure|sdshow|sdset)(?:\W+|$)))re",
         .min_len = 5,
         .kind = KIND},
        {.required_all = {},
         .required_any = std::nullopt,
         .excluded_input_types = {},
         .id = "CMD-SYSTEM-3",
         .regex =
             R"re((?i:net\s+(accounts|computer|config|continue|file|group|localgroup|name|pwd|pause|print|send|session|share|start|statistics|stop|time|use|user|view)))re",
         .min_len = 7,
         .kind = KIND},
        {.required_all = {},
         .required_any = std::nullopt,
         .excluded_input_types = {},
         .id = "CMD-SYSTEM-4",
         .regex =
             R"re((?i:reg\s+(?:query|add|delete|copy|export|import|save|restore|load|unload|compare)))re",
         .min_len = 7,
         .kind = KIND},
        {.required_all = {},
         .required_any = std::nullopt,
         .excluded_input_types = {},
         .id = "CMD-SYSTEM-5",
         .regex =
             R"re((?i:ps(?:exec|file|info|kill|list|loggedon|loglist|passwd|ping|service|shutdown|suspend)))re",
         .min_len = 6,
         .kind = KIND},
        {.required_all = {},
         .required_any = std::vector<char32_t>{U';', U'|', U'&', U'$', U'`'},
         .excluded_input_types = {},
         .id = "PIPE-CHAINED-OPS",
         .regex =
             R"re((?i:(?:&|\||;|`|\$\(|\$\{)\s*(?:(?:rename|move|copy|deltree|del|dir|hostname|ifconfig|ipconfig|netsh|netstat|systeminfo|sysinfo|whoami|wscript|cscript|wmic|PowerShell_ISE|qprocess|regedit|regini|winrm|wpeutil|ntdsutil|taskkill|certutil|mapisend|shellrunas)|(?:(?:/+usr/+bin/+env\s+)|(?:/+bin/+))?(?:mv|cp|ln|ls|chmod|kill|grep|sleep|which|ping|mkdir|uname|shutdown|touch[^;]|fetch|cat|rm|timeout|system|curl|nc|scp|sftp|tftp|wget|echo|(?:ba|c|fi|tc|a|z|da)?sh))\b))re",
         .min_len = 5,
         .kind = KIND},
    };
    return definitions;
}

}  // namespace

RuleConfig CmdInjection::init() const {
    return CmdInjectionConfig{match_engine::convert_proto_regexes(pattern_definitions()),
                              MIN_INPUT_LEN};
}

bool CmdInjection::applies_to_input_type(InputType type) const {
    // Bit t set: the rule looks at inputs of type t.
    constexpr std::uint32_t kTypes = 0x2b5e;
    return ((kTypes >> static_cast<unsigned>(type)) & 1u) != 0;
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

namespace {

// The first boundary strictly inside [start, end), with the boundary before it. Boundaries come
// in increasing order, so the walk ends at the first one past the span.
std::optional<CommandBreakout> first_breakout(const Boundaries& boundaries, std::uint64_t start,
                                              std::uint64_t end) {
    std::uint64_t previous = 0;
    for (std::uint64_t boundary : boundaries) {
        if (boundary > end) break;
        if (start < boundary && boundary < end) {
            return CommandBreakout{start, end, boundary, previous};
        }
        previous = boundary;
    }
    return std::nullopt;
}

}  // namespace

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
