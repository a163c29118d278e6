/*
 * Finds path traversal and sensitive-file references with a table of three patterns. The table is
 * compiled once per call of init into a configuration slot, and get_matches later runs that slot's
 * patterns on an input whose traits pass the gate. Scoring is shared with the command injection
 * rule.
 */
#include "core/evaluation/rules/path_traversal/path_traversal.hpp"

#include "core/evaluation/match_engine/matches.hpp"
#include "core/evaluation/rules/cmd_injection/score.hpp"
#include "core/evaluation/rules/pattern_literals.hpp"
#include "core/evaluation/rules/pattern_rule.hpp"

namespace vorelin::evaluation::rules::path_traversal {

using namespace agent_config::definitions;
using match_engine::ProtoRegex;

namespace {

// Below this many bytes no pattern of the rule can match.
constexpr std::size_t kMinLen = FACTS.match_gate.min_len;

// Paths are expected in a URI path and a Referer value, so only the sensitive-file pattern looks
// at them.
const std::vector<std::uint8_t> kNotUriOrReferer = {static_cast<std::uint8_t>(InputType::UriPath),
                                                    REFERER_VALUE};

// Each min_len must not exceed the shortest text its expression matches: "/usr/" has 5 bytes and
// "../" has 3. The smallest of them must not fall below the gate's minimum. Adjacent raw strings
// join into one expression, so a piece ending in "|" adds no empty alternative.
const ProtoRegex kDefinitions[] = {
    {.required_all = {U'/'},
     .required_any = std::nullopt,
     .excluded_input_types = kNotUriOrReferer,
     .id = "10A-1-0",
     .regex =
         R"re((?:(?:file|res|telnet|nntp|news|mailto|chrome|wyciwyg)\s*:\s*[%&#xu/])|/(?:home|usr|)re"
         R"re(var|etc|proc|opt|s?bin|local|dev|tmp|kern|[br]oot|%[a-z_-]{3,}%)/)re",
     .min_len = 5,
     .kind = finding_kind::LIKELY_ATTACK},
    {.required_all = {},
     .required_any = std::vector<char32_t>{U'/', U'\\', U'.'},
     .excluded_input_types = kNotUriOrReferer,
     .id = "10A-1-1",
     .regex =
         R"re((?:\.\.[\\/])|(?i:(?:[\\/]AppData[\\/](?:Local|LocalLow|Roaming)[\\/]Microsoft))|)re"
         R"re((?i:[\\/]\$mft)|(?i:[\\/](?:Windows|System32|winnt|progra~\d|)re"
         R"re(program files(?:\s+\(x86\))?)[\\/])|(?:[\\]{2}(([\w.-]{2,})|)re"
         R"re(([a-f0-9:]){10,})\\[\w]+\$\\)|([\\/]{2}(\?|\.)[\\/])|[\\/](?i:(web|app).config|)re"
         R"re(inetpub|localstart\.asp|boot\.ini|access_log|error_log|error\.log|access\.log))re",
     .min_len = 3,
     .kind = finding_kind::LIKELY_ATTACK},
    {.required_all = {},
     .required_any = std::vector<char32_t>{U'/', U'\\'},
     .excluded_input_types = {},
     .id = "3000-12",
     .regex =
         R"re(([\\/]WEB\-INF[\\/])|(?:/etc/+(?:group|hosts|init|inetd\.conf|passwd|profile|rc|)re"
         R"re(resolv\.conf|securetty|services|shadow|shells|ssh/|xinetd\.conf)))re",
     .min_len = 3,
     .kind = finding_kind::LIKELY_ATTACK},
};

}  // namespace

std::span<const ProtoRegex> pattern_definitions() {
    return kDefinitions;
}

// The configuration type built here must be the one get_matches names when it reads the slot.
RuleConfig PathTraversal::init() const {
    return PathTraversalConfig{
        pattern_literals::compile(kDefinitions, pattern_literals::Table::PathTraversal), kMinLen};
}

std::optional<Findings> PathTraversal::get_matches(const RuleConfig& slot, std::string_view input,
                                                   const InputTraits& traits) const {
    // The gate is judged from the traits alone, so they must describe this same input. "boot.ini"
    // without a separator stops here, although it holds a "." that 10A-1-1 accepts.
    if (!FACTS.match_gate.clauses_met_by(traits)) return std::nullopt;
    return match_slot_patterns<PathTraversalConfig>(slot, input, traits);
}

double PathTraversal::score(std::span<const Finding> findings) const {
    // A change to this shared scorer changes this rule's scores too.
    return cmd_injection::score_by_kind(findings);
}

}  // namespace vorelin::evaluation::rules::path_traversal
