#include "core/evaluation/rules/rules.hpp"

#include <vector>

#include "core/error.hpp"

#include "core/evaluation/rules/bot_blocker.hpp"
#include "core/evaluation/rules/cmd_injection/cmd_injection.hpp"
#include "core/evaluation/rules/method_tampering.hpp"
#include "core/evaluation/rules/mongo.hpp"
#include "core/evaluation/rules/path_traversal/path_traversal.hpp"
#include "core/evaluation/rules/prototype_pollution.hpp"
#include "core/evaluation/rules/reflected_xss/reflected_xss.hpp"
#include "core/evaluation/rules/sql_injection/sql_injection.hpp"
#include "core/evaluation/rules/ssjs_injection.hpp"
#include "core/evaluation/rules/unsafe_file_upload.hpp"

namespace vorelin::evaluation::rules {

using agent_config::definitions::RULE_COUNT;

namespace {

// A rule object built at compile time (looking it up costs no once-only guard) and never torn
// down (evaluations may still run while the process exits).
template <class R>
union NeverDestroyed {
    constexpr NeverDestroyed() : rule() {}
    constexpr ~NeverDestroyed() {}
    R rule;
};

constexpr NeverDestroyed<unsafe_file_upload::UnsafeFileUpload> kUnsafeFileUpload;
constexpr NeverDestroyed<path_traversal::PathTraversal> kPathTraversal;
constexpr NeverDestroyed<reflected_xss::ReflectedXss> kReflectedXss;
constexpr NeverDestroyed<sql_injection::SqlInjection> kSqlInjection;
constexpr NeverDestroyed<cmd_injection::CmdInjection> kCmdInjection;
constexpr NeverDestroyed<mongo::NosqlInjectionMongo> kNosqlInjectionMongo;
constexpr NeverDestroyed<bot_blocker::BotBlocker> kBotBlocker;
constexpr NeverDestroyed<ssjs_injection::SsjsInjection> kSsjsInjection;
constexpr NeverDestroyed<method_tampering::MethodTampering> kMethodTampering;
constexpr NeverDestroyed<prototype_pollution::PrototypePollution> kPrototypePollution;

// Each rule goes into the slot its own facts name, so the order of this list is free; a rule
// missing or named twice stops the build.
constexpr std::array<const Rule*, RULE_COUNT> by_index(std::initializer_list<const Rule*> rules) {
    std::array<const Rule*, RULE_COUNT> out{};
    for (const Rule* rule : rules) {
        if (out[rule->get_index()] != nullptr) throw "two rules share a configuration index";
        out[rule->get_index()] = rule;
    }
    for (const Rule* rule : out) {
        if (rule == nullptr) throw "a configuration index has no rule";
    }
    return out;
}

}  // namespace

namespace {

// Every distinct non-empty character set named by a clause of a rule's gate.
std::vector<AsciiSet> collect_gate_char_sets() {
    std::vector<AsciiSet> sets;
    const auto add = [&sets](const TraitsClause& clause) {
        if (clause.chars.empty()) return;
        for (const AsciiSet& known : sets) {
            if (known.contains_all(clause.chars) && clause.chars.contains_all(known)) return;
        }
        sets.push_back(clause.chars);
    };
    for (const Rule* rule : RULES_BY_INDEX) {
        for (const RuleGate* gate : {&rule->match_gate(), &rule->worth_gate()}) {
            add(gate->need);
            add(gate->also);
        }
    }
    return sets;
}

std::uint64_t clause_bits(const TraitsClause& clause) {
    std::uint64_t bits = clause.classes;
    if (clause.chars.empty()) return bits;
    const std::span<const AsciiSet> sets = gate_char_sets();
    for (std::size_t i = 0; i < sets.size(); ++i) {
        if (sets[i].contains_all(clause.chars) && clause.chars.contains_all(sets[i])) {
            return bits | (std::uint64_t{1} << (GATE_SET_SHIFT + i));
        }
    }
    fail("a gate's character set has no bit");
}

}  // namespace

std::span<const AsciiSet> gate_char_sets() {
    static const std::vector<AsciiSet> SETS = collect_gate_char_sets();
    return SETS;
}

GateTest gate_test(const RuleGate& gate) {
    GateTest test;
    test.min_len = gate.min_len;
    test.span = gate.max_len < gate.min_len ? 0 : gate.max_len - gate.min_len;
    test.need = clause_bits(gate.need);
    test.also = clause_bits(gate.also);
    // A gate whose length range is empty admits nothing: say so with a clause no input meets.
    if (gate.max_len < gate.min_len) test.need = 0;
    return test;
}

constinit const std::array<const Rule*, RULE_COUNT> RULES_BY_INDEX = by_index({
    &kUnsafeFileUpload.rule,
    &kPathTraversal.rule,
    &kReflectedXss.rule,
    &kSqlInjection.rule,
    &kCmdInjection.rule,
    &kNosqlInjectionMongo.rule,
    &kBotBlocker.rule,
    &kSsjsInjection.rule,
    &kMethodTampering.rule,
    &kPrototypePollution.rule,
});

}  // namespace vorelin::evaluation::rules
