#include "core/agent_config/definitions.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>

#include "core/evaluation/rules/rules.hpp"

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
    if (mask > MAX_RULES_MASK) return std::nullopt;
    RuleList rules;
    for (std::uint64_t rest = mask; rest != 0; rest &= rest - 1) {  // lowest set bit first
        rules.push_back(static_cast<RuleType>(rest & (~rest + 1)));
    }
    if (rules.empty()) return std::nullopt;
    return rules;
}

void AgentConfig::fail_rule_config(std::uint8_t index) const {
    if (index >= RULE_COUNT) {
        fail("rule configuration index " + std::to_string(index) + " is out of range");
    }
    fail("rule configuration " + std::to_string(index) + " was not initialized");
}

AgentConfig init_config() {
    AgentConfig config;
    for (std::uint8_t index = 0; index < RULE_COUNT; ++index) {
        const auto* rule = evaluation::rules::get_input_rule(static_cast<RuleType>(1u << index));
        config.slots[index].emplace(rule->init());
    }
    return config;
}

namespace {

// CONFIG: built once; a failed build is kept, so that every later use fails the same way.
struct ConfigCell {
    std::once_flag once;
    std::unique_ptr<const AgentConfig> config;
    std::string failure;
};

ConfigCell& config_cell() {
    static auto* CONFIG = new ConfigCell();  // never torn down: evaluations may run during exit
    return *CONFIG;
}

}  // namespace

const AgentConfig& config() {
    // Every evaluation asks: once built, the answer is one load.
    static std::atomic<const AgentConfig*> built{nullptr};
    if (const AgentConfig* ready = built.load(std::memory_order_acquire)) return *ready;
    ConfigCell& cell = config_cell();
    std::call_once(cell.once, [&cell] {
        try {
            cell.config = std::make_unique<const AgentConfig>(init_config());
        } catch (const std::exception& e) {
            cell.failure = e.what()[0] != '\0' ? e.what() : "Panic!";
        } catch (...) {
            cell.failure = "Panic!";
        }
    });
    if (!cell.config) fail("the rule configuration could not be built: " + cell.failure);
    built.store(cell.config.get(), std::memory_order_release);
    return *cell.config;
}

}  // namespace vorelin::agent_config::definitions
