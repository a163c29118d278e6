#include "core/evaluation/rules/mongo.hpp"

#include "core/evaluation/match_engine/matches.hpp"
#include "core/evaluation/rules/pattern_rule.hpp"

namespace vorelin::evaluation::rules::mongo {

using namespace agent_config::definitions;
using match_engine::ProtoRegex;

namespace {

constexpr std::size_t kMinLen = 7;

// "TRUE-CLAUSE-1" is the expression "||": three empty alternatives, which match every text. The
// pattern therefore fires on every input of 7 bytes or more that holds a vertical bar and a quote;
// its character pre-conditions are the whole test.
const ProtoRegex kDefinitions[] = {
    {{U'|'}, std::vector<char32_t>{U'\'', U'"', U'`'}, {}, "TRUE-CLAUSE-1", R"re(||)re", 7, 1},
    {{U'(', U')'},
     std::nullopt,
     {},
     "MONGO-SLEEP",
     R"re((?s)sleep\s*\(\s*(?:(?:(0x|0b)?[\da-fA-F]+|Infinity|Number.MAX_SAFE_INTEGER|)re"
     R"re(Number.MIN_SAFE_INTEGER)\s*([+\-/*])?\s*)+\))re",
     7,
     1},
};

}  // namespace

RuleConfig NosqlInjectionMongo::init() const {
    return NosqlInjectionMongoConfig{match_engine::convert_proto_regexes(kDefinitions), kMinLen};
}

bool NosqlInjectionMongo::applies_to_input_type(InputType type) const {
    // Bit t set: the rule looks at inputs of type t.
    constexpr std::uint32_t kTypes = 0x6f5e;
    return ((kTypes >> static_cast<unsigned>(type)) & 1u) != 0;
}

std::optional<Findings> NosqlInjectionMongo::get_matches(const RuleConfig& slot,
                                                         std::string_view input,
                                                         const InputTraits& traits) const {
    if (is_plain_alnum(traits)) return std::nullopt;
    return match_slot_patterns<NosqlInjectionMongoConfig>(slot, input, traits);
}

double NosqlInjectionMongo::score(std::span<const Finding>) const {
    return 10.0;
}

}  // namespace vorelin::evaluation::rules::mongo
