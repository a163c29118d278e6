#include "core/evaluation/rules/rules.hpp"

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
