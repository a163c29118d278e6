/*
 * Turns raw numbers into rules and input types, and those into their names. Conversions from
 * numbers return nothing for values out of range, while the name lookups fall back to a fixed
 * text. Both depend on the numeric values of the enums, so a new enumerator needs its name and
 * limits changed here too.
 */
#include "core/agent_config/definitions.hpp"

namespace vorelin::agent_config::definitions {

std::string_view rule_id(RuleType rule) {
    switch (rule) {
        case RuleType::UnsafeFileUpload:
            return "unsafe-file-upload";
        case RuleType::PathTraversal:
            return "path-traversal";
        case RuleType::ReflectedXss:
            return "reflected-xss";
        case RuleType::SqlInjection:
            return "sql-injection";
        case RuleType::CmdInjection:
            return "cmd-injection";
        case RuleType::NosqlInjectionMongo:
            return "nosql-injection-mongo";
        case RuleType::BotBlocker:
            return "bot-blocker";
        case RuleType::SsjsInjection:
            return "ssjs-injection";
        case RuleType::MethodTampering:
            return "method-tampering";
        case RuleType::PrototypePollution:
            return "prototype-pollution";
        default:
            return "invalid-rule";
    }
}

std::string_view input_type_name(InputType type) {
    // Indexed by the enum value, so order matters: XmlValue is 13 and sits at position 13.
    // Position 0 is filler, as no input type has that value.
    static constexpr std::string_view kNames[] = {
        "FirstInvalid",  "CookieName",     "CookieValue", "HeaderKey",
        "HeaderValue",   "JsonKey",        "JsonValue",   "Method",
        "ParameterKey",  "ParameterValue", "UriPath",     "UrlParameter",
        "MultipartName", "XmlValue",       "RawBody",     "FirstInvalid"};
    const auto value = static_cast<std::size_t>(type);
    return value < std::size(kNames) ? kNames[value] : "FirstInvalid";
}

std::optional<InputType> input_type_from(std::uint64_t value) {
    if (value < 1 || value > 14) return std::nullopt;
    return static_cast<InputType>(value);
}

std::optional<RuleList> rules_from_mask(std::uint64_t mask) {
    // This bound also keeps push_back, which checks nothing, within the list's ten slots: 1023 has
    // exactly ten bits set.
    if (mask > MAX_RULES_MASK) return std::nullopt;
    RuleList rules;
    // Mask 10 yields 2 (PathTraversal), then 8 (SqlInjection), and stops at zero.
    for (std::uint64_t rest = mask; rest != 0; rest &= rest - 1) {  // lowest set bit first
        rules.push_back(static_cast<RuleType>(rest & (~rest + 1)));
    }
    if (rules.empty()) return std::nullopt;
    return rules;
}

}  // namespace vorelin::agent_config::definitions
