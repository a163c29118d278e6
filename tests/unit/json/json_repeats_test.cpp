// Long bodies repeat their texts; a text met again must get exactly the verdicts a first
// evaluation would give it, as a key and as a value alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/evaluation/input_analysis/json.hpp"

namespace {

using namespace vorelin::agent_config::definitions;
using vorelin::evaluation::input_analysis::input::RuleResult;
using vorelin::evaluation::input_analysis::json::check_json;

std::string describe(const RuleResult& r) {
    std::string s = std::string(rule_id(r.rule)) + "/" +
                    std::string(input_type_name(r.input_type)) + "/" + std::to_string(r.score);
    for (auto id : r.matches) s += "/" + std::string(id);
    return s;
}

TEST(JsonRepeats, RepeatedTextsKeepTheirVerdicts) {
    // "prototype" pollutes as a key only, "__proto__" everywhere; the rest is harmless or an
    // attack on its own.
    const std::string record =
        R"({"id":"plain","prototype":"prototype","k":"__proto__","q":"1' OR '1'='1","__proto__":1})";
    const std::uint64_t rules = 1023;
    std::vector<std::string> once;
    for (const auto& r : check_json(record, rules, false)) once.push_back(describe(r));
    ASSERT_GE(once.size(), 3u);

    std::string body = "[";
    for (int i = 0; i < 100; ++i) body += (i ? "," : "") + record;
    body += "]";
    std::vector<std::string> repeated;
    for (const auto& r : check_json(body, rules, false)) repeated.push_back(describe(r));
    ASSERT_EQ(repeated.size(), once.size() * 100);
    for (std::size_t i = 0; i < repeated.size(); ++i) {
        ASSERT_EQ(repeated[i], once[i % once.size()]) << i;
    }
}

}  // namespace
