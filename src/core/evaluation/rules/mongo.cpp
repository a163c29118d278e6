#include "core/evaluation/rules/mongo.hpp"

#include "core/evaluation/match_engine/matches.hpp"
#include "core/evaluation/rules/pattern_literals.hpp"
#include "core/evaluation/rules/pattern_rule.hpp"

namespace vorelin::evaluation::rules::mongo {

using namespace agent_config::definitions;
using match_engine::ProtoRegex;

namespace {

constexpr std::size_t kMinLen = FACTS.match_gate.min_len;

// "TRUE-CLAUSE-1" is the expression "||": three empty alternatives, which match every text. The
// pattern therefore fires on every input of 7 bytes or more that holds a vertical bar and a quote;
// its character pre-conditions are the whole test.
const ProtoRegex kDefinitions[] = {
    {.required_all = {U'|'},
     .required_any = std::vector<char32_t>{U'\'', U'"', U'`'},
     .excluded_input_types = {},
     .id = "TRUE-CLAUSE-1",
     .regex = R"re(||)re",
     .min_len = 7,
     .kind = finding_kind::WORTH_WATCHING},
    {.required_all = {U'(', U')'},
     .required_any = std::nullopt,
     .excluded_input_types = {},
     .id = "MONGO-SLEEP",
     .regex = R"re((?s)sleep\s*\(\s*(?:(?:(0x|0b)?[\da-fA-F]+|Infinity|Number.MAX_SAFE_INTEGER|)re"
              R"re(Number.MIN_SAFE_INTEGER)\s*([+\-/*])?\s*)+\))re",
     .min_len = 7,
     .kind = finding_kind::WORTH_WATCHING},
};

}  // namespace

std::span<const ProtoRegex> pattern_definitions() {
    return kDefinitions;
}

RuleConfig NosqlInjectionMongo::init() const {
    return NosqlInjectionMongoConfig{
        pattern_literals::compile(kDefinitions, pattern_literals::Table::Mongo), kMinLen};
}

std::optional<Findings> NosqlInjectionMongo::get_matches(const RuleConfig& slot,
                                                         std::string_view input,
                                                         const InputTraits& traits) const {
    if (!FACTS.match_gate.clauses_met_by(traits)) return std::nullopt;
    return match_slot_patterns<NosqlInjectionMongoConfig>(slot, input, traits);
}

double NosqlInjectionMongo::score(std::span<const Finding>) const {
    return 10.0;
}

}  // namespace vorelin::evaluation::rules::mongo
