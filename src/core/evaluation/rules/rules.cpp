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

namespace {

// A rule object built at compile time (looking it up costs no once-only guard) and never torn
// down (evaluations may still run while the process exits). The table below lists them in
// configuration-index order.
template <class R>
union Forever {
    constexpr Forever() : rule() {}
    ~Forever() {}
    R rule;
};

constinit const Forever<unsafe_file_upload::UnsafeFileUpload> kUnsafeFileUpload;
constinit const Forever<path_traversal::PathTraversal> kPathTraversal;
constinit const Forever<reflected_xss::ReflectedXss> kReflectedXss;
constinit const Forever<sql_injection::SqlInjection> kSqlInjection;
constinit const Forever<cmd_injection::CmdInjection> kCmdInjection;
constinit const Forever<mongo::NosqlInjectionMongo> kNosqlInjectionMongo;
constinit const Forever<bot_blocker::BotBlocker> kBotBlocker;
constinit const Forever<ssjs_injection::SsjsInjection> kSsjsInjection;
constinit const Forever<method_tampering::MethodTampering> kMethodTampering;
constinit const Forever<prototype_pollution::PrototypePollution> kPrototypePollution;

}  // namespace

constinit const Rule* const RULES_BY_INDEX[agent_config::definitions::RULE_COUNT] = {
    &kUnsafeFileUpload.rule, &kPathTraversal.rule,       &kReflectedXss.rule, &kSqlInjection.rule,
    &kCmdInjection.rule,     &kNosqlInjectionMongo.rule, &kBotBlocker.rule,   &kSsjsInjection.rule,
    &kMethodTampering.rule,  &kPrototypePollution.rule,
};

}  // namespace vorelin::evaluation::rules
