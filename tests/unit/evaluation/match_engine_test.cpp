#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/evaluation/match_engine/matches.hpp"

namespace {

using namespace vorelin::evaluation::match_engine;
using vorelin::agent_config::definitions::InputType;
using vorelin::evaluation::rules::get_input_traits;

// Every pattern below would match its test input if it were searched: a skipped pattern proves
// that the pre-condition stopped it before the search.
std::vector<Pattern> table() {
    static const ProtoRegex defs[] = {
        {{}, std::nullopt, {}, "LEN-3", "a", 3, 1},
        {{U'/'}, std::nullopt, {}, "NEEDS-SLASH", "a", 0, 2},
        {{}, std::vector<char32_t>{U'/', U'\\', U'.'}, {}, "ANY-SEP", "a", 0, 3},
        {{}, std::nullopt, {10, 0}, "NOT-URI-OR-REFERER", "a", 0, 1},
        {{U'\u00e9'}, std::nullopt, {}, "NON-ASCII-ALL", "a", 0, 1},
        {{}, std::vector<char32_t>{}, {}, "EMPTY-ANY", "a", 0, 1},
        {{}, std::vector<char32_t>{U'\u00e9'}, {}, "NON-ASCII-ANY", "a", 0, 1},
        {{}, std::nullopt, {}, "ALWAYS", "a", 0, 0},
    };
    return convert_proto_regexes(defs);
}

std::vector<std::string_view> ids(std::string_view input, InputType type,
                                  std::string_view header = {}) {
    static const auto patterns = table();
    auto found = matches::get_matches(patterns, input, get_input_traits(input, type, header));
    std::vector<std::string_view> out;
    if (found) {
        EXPECT_FALSE(found->empty());
        for (const auto& f : *found) out.push_back(f.id);
    }
    return out;
}

using Ids = std::vector<std::string_view>;

TEST(MatchEngine, PreconditionsSkipBeforeSearching) {
    EXPECT_EQ(ids("a\xC3\xA9", InputType::ParameterValue),
              (Ids{"LEN-3", "NOT-URI-OR-REFERER", "ALWAYS"}));
    EXPECT_EQ(ids("aa", InputType::ParameterValue), (Ids{"NOT-URI-OR-REFERER", "ALWAYS"}));
    EXPECT_EQ(ids("a/", InputType::ParameterValue),
              (Ids{"NEEDS-SLASH", "ANY-SEP", "NOT-URI-OR-REFERER", "ALWAYS"}));
    EXPECT_EQ(ids("a.", InputType::ParameterValue),
              (Ids{"ANY-SEP", "NOT-URI-OR-REFERER", "ALWAYS"}));
}

TEST(MatchEngine, ExclusionsWithRefererZero) {
    EXPECT_EQ(ids("a", InputType::UriPath), (Ids{"ALWAYS"}));
    EXPECT_EQ(ids("a", InputType::HeaderValue, "Referer"), (Ids{"ALWAYS"}));
    EXPECT_EQ(ids("a", InputType::HeaderValue, "accept"), (Ids{"NOT-URI-OR-REFERER", "ALWAYS"}));
    EXPECT_EQ(ids("a", InputType::ParameterValue), (Ids{"NOT-URI-OR-REFERER", "ALWAYS"}));
}

TEST(MatchEngine, NoMatchIsAbsentNotEmpty) {
    static const auto patterns = table();
    const auto traits = get_input_traits("zzz", InputType::ParameterValue);
    EXPECT_FALSE(matches::get_matches(patterns, "zzz", traits).has_value());
    EXPECT_FALSE(matches::get_matches({}, "a", traits).has_value());
}

TEST(MatchEngine, FindingsCarryKindInDefinitionOrder) {
    static const ProtoRegex defs[] = {
        {{}, std::nullopt, {}, "B", "b+", 0, 7},
        {{}, std::nullopt, {}, "A", "(?i)B", 0, 9},
    };
    const auto patterns = convert_proto_regexes(defs);
    const auto found = matches::get_matches(patterns, "xbbx",
                                            get_input_traits("xbbx", InputType::JsonValue));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (Findings{{"B", 7}, {"A", 9}}));
}

TEST(MatchEngine, BadExpressionFailsConversion) {
    static const ProtoRegex defs[] = {
        {{}, std::nullopt, {}, "GOOD", "a", 0, 1},
        {{}, std::nullopt, {}, "BAD", "(a", 0, 1},
    };
    EXPECT_THROW(convert_proto_regexes(defs), vorelin::Error);
}

}  // namespace
