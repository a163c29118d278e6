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

const Rule* get_input_rule(RuleType rule) {
    static const unsafe_file_upload::UnsafeFileUpload kUnsafeFileUpload;
    static const path_traversal::PathTraversal kPathTraversal;
    static const reflected_xss::ReflectedXss kReflectedXss;
    static const sql_injection::SqlInjection kSqlInjection;
    static const cmd_injection::CmdInjection kCmdInjection;
    static const mongo::NosqlInjectionMongo kNosqlInjectionMongo;
    static const bot_blocker::BotBlocker kBotBlocker;
    static const ssjs_injection::SsjsInjection kSsjsInjection;
    static const method_tampering::MethodTampering kMethodTampering;
    static const prototype_pollution::PrototypePollution kPrototypePollution;
    switch (rule) {
        case RuleType::UnsafeFileUpload: return &kUnsafeFileUpload;
        case RuleType::PathTraversal: return &kPathTraversal;
        case RuleType::ReflectedXss: return &kReflectedXss;
        case RuleType::SqlInjection: return &kSqlInjection;
        case RuleType::CmdInjection: return &kCmdInjection;
        case RuleType::NosqlInjectionMongo: return &kNosqlInjectionMongo;
        case RuleType::BotBlocker: return &kBotBlocker;
        case RuleType::SsjsInjection: return &kSsjsInjection;
        case RuleType::MethodTampering: return &kMethodTampering;
        case RuleType::PrototypePollution: return &kPrototypePollution;
        default: return nullptr;
    }
}

}  // namespace vorelin::evaluation::rules
