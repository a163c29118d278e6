// The vocabulary shared by the whole evaluation side: rules, input types, the rules mask, and the
// process-wide configuration with one slot per rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/evaluation/match_engine/pattern.hpp"

namespace vorelin::agent_config::definitions {

// Single-bit values so that a set of rules fits in a mask.
enum class RuleType : std::uint16_t {
    UnsafeFileUpload = 1,
    PathTraversal = 2,
    ReflectedXss = 4,
    SqlInjection = 8,
    CmdInjection = 16,
    NosqlInjectionMongo = 32,
    BotBlocker = 64,
    SsjsInjection = 128,
    MethodTampering = 256,
    PrototypePollution = 512,
    InvalidRule = 1024,
};

// The rule id, for example "sql-injection"; "invalid-rule" for 1024 and unknown values.
std::string_view rule_id(RuleType rule);

enum class InputType : std::uint8_t {
    CookieName = 1,
    CookieValue = 2,
    HeaderKey = 3,
    HeaderValue = 4,
    JsonKey = 5,
    JsonValue = 6,
    Method = 7,
    ParameterKey = 8,
    ParameterValue = 9,
    UriPath = 10,
    UrlParameter = 11,
    MultipartName = 12,
    XmlValue = 13,
    RawBody = 14,
    FirstInvalid = 15,
};

// The type's name, for example "XmlValue".
std::string_view input_type_name(InputType type);

// The input type of a host value 1..14; nothing for any other value.
std::optional<InputType> input_type_from(std::uint64_t value);

inline constexpr std::uint64_t MAX_RULES_MASK = 1023;
inline constexpr std::size_t RULE_COUNT = 10;

// The rules selected by a mask, in ascending bit order; no allocation.
class RuleList {
  public:
    void push_back(RuleType rule) { rules_[size_++] = rule; }
    const RuleType* begin() const { return rules_.data(); }
    const RuleType* end() const { return rules_.data() + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

  private:
    std::array<RuleType, RULE_COUNT> rules_{};
    std::size_t size_ = 0;
};

// Nothing when the mask is above 1023 or selects no rule.
std::optional<RuleList> rules_from_mask(std::uint64_t mask);

// ---- rule configurations ----

// The compiled patterns of one pattern-based rule and the input length below which it never
// matches. The tag keeps the variants of different rules apart.
template <RuleType Tag>
struct PatternRuleConfig {
    std::vector<evaluation::match_engine::Pattern> patterns;
    std::size_t min_len = 0;
};

// A rule whose configuration carries no data.
template <RuleType Tag>
struct EmptyRuleConfig {};

}  // namespace vorelin::agent_config::definitions

namespace vorelin::evaluation::rules::reflected_xss {
class XssMatcher;
}
namespace vorelin::evaluation::rules::bot_blocker {
class BotBlockerTable;
}

namespace vorelin::agent_config::definitions {

struct ReflectedXssConfig {
    std::shared_ptr<const evaluation::rules::reflected_xss::XssMatcher> matcher;
};

struct BotBlockerConfig {
    std::shared_ptr<const evaluation::rules::bot_blocker::BotBlockerTable> table;
};

using UnsafeFileUploadConfig = PatternRuleConfig<RuleType::UnsafeFileUpload>;
using PathTraversalConfig = PatternRuleConfig<RuleType::PathTraversal>;
using SqlInjectionConfig = PatternRuleConfig<RuleType::SqlInjection>;
using CmdInjectionConfig = PatternRuleConfig<RuleType::CmdInjection>;
using NosqlInjectionMongoConfig = PatternRuleConfig<RuleType::NosqlInjectionMongo>;
using SsjsInjectionConfig = PatternRuleConfig<RuleType::SsjsInjection>;
using MethodTamperingConfig = EmptyRuleConfig<RuleType::MethodTampering>;
using PrototypePollutionConfig = EmptyRuleConfig<RuleType::PrototypePollution>;

// One variant per rule, in configuration-index order.
using RuleConfig = std::variant<UnsafeFileUploadConfig, PathTraversalConfig, ReflectedXssConfig,
                                SqlInjectionConfig, CmdInjectionConfig, NosqlInjectionMongoConfig,
                                BotBlockerConfig, SsjsInjectionConfig, MethodTamperingConfig,
                                PrototypePollutionConfig>;

// The variant a rule expects in its slot; any other raises "bad RuleConfig".
template <class Expected>
const Expected& expect_config(const RuleConfig& slot);

class AgentConfig {
  public:
    // The configuration of slot `index`; an index above 9 or an empty slot is a failure.
    const RuleConfig& get_rule_config(std::uint8_t index) const {
        if (index < RULE_COUNT && slots[index]) [[likely]] return *slots[index];
        fail_rule_config(index);
    }

    std::array<std::optional<RuleConfig>, RULE_COUNT> slots;

  private:
    [[noreturn]] void fail_rule_config(std::uint8_t index) const;
};

// Builds a complete configuration: every rule's init, in configuration-index order.
AgentConfig init_config();

// The process-wide configuration, built on first use under a once-only guard. If building it
// failed, this call and every later one fail.
const AgentConfig& config();

}  // namespace vorelin::agent_config::definitions

#include "core/error.hpp"

namespace vorelin::agent_config::definitions {
template <class Expected>
const Expected& expect_config(const RuleConfig& slot) {
    const Expected* config = std::get_if<Expected>(&slot);
    if (config == nullptr) fail("bad RuleConfig");
    return *config;
}
}  // namespace vorelin::agent_config::definitions
