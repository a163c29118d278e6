// The vocabulary shared by the whole evaluation side: rules, input types and sets of them, the
// rules mask. It depends on nothing else of the library, so every layer above may speak it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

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

// The rule's slot in the configuration and in the rule registry: the position of its bit.
constexpr std::uint8_t rule_index(RuleType rule) {
    return static_cast<std::uint8_t>(std::countr_zero(static_cast<std::uint16_t>(rule)));
}

// The input-type code that an input's character summary and a pattern's excluded types use for
// the value of a Referer header: a HeaderValue, told apart because a referring URL is expected
// to hold what would be suspicious in other headers.
inline constexpr std::uint8_t REFERER_VALUE = 0;

// A set of input types, one bit per type.
class InputTypeSet {
public:
    constexpr InputTypeSet(std::initializer_list<InputType> types) {
        for (InputType type : types) bits_ |= bit(type);
    }
    constexpr bool contains(InputType type) const { return (bits_ & bit(type)) != 0; }
    constexpr InputTypeSet without(std::initializer_list<InputType> types) const {
        InputTypeSet out = *this;
        for (InputType type : types) out.bits_ &= ~bit(type);
        return out;
    }

private:
    static constexpr std::uint32_t bit(InputType type) {
        return std::uint32_t{1} << static_cast<unsigned>(type);
    }
    std::uint32_t bits_ = 0;
};

// The input types the rules are written for, by name.
namespace input_types {
inline constexpr InputTypeSet ALL = {
    InputType::CookieName,  InputType::CookieValue,  InputType::HeaderKey,
    InputType::HeaderValue, InputType::JsonKey,      InputType::JsonValue,
    InputType::Method,      InputType::ParameterKey, InputType::ParameterValue,
    InputType::UriPath,     InputType::UrlParameter, InputType::MultipartName,
    InputType::XmlValue,    InputType::RawBody};
// Every input type but the method, JSON keys and multipart file names.
inline constexpr InputTypeSet FREE_TEXT =
    ALL.without({InputType::JsonKey, InputType::Method, InputType::MultipartName});
}  // namespace input_types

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

}  // namespace vorelin::agent_config::definitions
