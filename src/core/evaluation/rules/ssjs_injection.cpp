#include "core/evaluation/rules/ssjs_injection.hpp"

#include "core/evaluation/match_engine/matches.hpp"
#include "core/evaluation/rules/cmd_injection/score.hpp"
#include "core/evaluation/rules/pattern_rule.hpp"

namespace vorelin::evaluation::rules::ssjs_injection {

using namespace agent_config::definitions;
using match_engine::ProtoRegex;

namespace {

constexpr std::size_t kMinLen = 4;

const ProtoRegex kDefinitions[] = {
    {{U'('},
     std::nullopt,
     {},
     "SSJS-I-NODE-0",
     R"re(\brequire\s*\(\s*['`"](?:http|https|http2|events|child_process|cluster|crypto|dns|)re"
     R"re(domain|fs|net|os|path|stream|tls|tty|dgram|util|v8|vm|zlib)['`"])re",
     12,
     2},
    {{},
     std::vector<char32_t>{U'.', U'\'', U'"', U'`'},
     {},
     "SSJS-I-NODE-1",
     R"re((?:module|require)\s*(?:(?:\.\s*)|(:?\[\s*['`"]))(?:exports|require|children|)re"
     R"re(constructor|cache))re",
     12,
     1},
    {{},
     std::vector<char32_t>{U'.', U'['},
     {},
     "SSJS-I-NODE-2",
     R"re(\bprocess\s*(?:(?:\.\s*)|(?:[\[]\s*['`"]))(?:title|version|moduleLoadList|versions|)re"
     R"re(_promiseRejectEvent|arch|platform|release|argv|execArgv|env|pid|features|)re"
     R"re(_needImmediateCallback|execPath|debugPort|_startProfilerIdleNotifier|)re"
     R"re(_stopProfilerIdleNotifier|_getActiveRequests|_getActiveHandles|chdir|cwd|umask|)re"
     R"re(getuid|geteuid|setuid|seteuid|setgid|setegid|getgid|getegid|getgroups|setgroups|)re"
     R"re(initgroups|_debugProcess|_debugPause|_debugEnd|hrtime|cpuUsage|dlopen|uptime|)re"
     R"re(memoryUsage|binding|_linkedBinding|_events|_rawDebug|_eventsCount|domain|)re"
     R"re(_maxListeners|_fatalException|_exiting|assert|config|emitWarning|nextTick|)re"
     R"re(_tickCallback|_tickDomainCallback|stdout|stderr|stdin|openStdin|argv0))re",
     11,
     1},
    {{U'(', U')'},
     std::vector<char32_t>{U'.', U'['},
     {},
     "SSJS-I-NODE-3",
     R"re(\bprocess\s*(?:(?:\.\s*)|(?:[\[]\s*['`"]))(?:reallyExit|abort|_kill|exit|kill))re",
     12,
     2},
    {{U')', U'('},
     std::nullopt,
     {},
     "SSJS-I-0",
     R"re((?:;?(?:while|for|if|function|switch|with)\s*\())re",
     4,
     2},
    {{U')', U'('}, std::nullopt, {}, "SSJS-I-2", R"re((?:(?:eval|Function)\s*\())re", 5, 2},
    {{U'='},
     std::vector<char32_t>{U'.', U'['},
     {},
     "SSJS-I-3",
     R"re((?:\.|[\[]\s*['`"])\s*prototype(?:['`"]\])?.*=)re",
     13,
     2},
    {{U'='},
     std::vector<char32_t>{U'.', U'\'', U'"', U'`'},
     {},
     "SSJS-I-4",
     R"re(=(?s:\s*(?:\.|\[\s*['`"])(?:constructor|prototype)))re",
     10,
     2},
    {{U'O', U'.'},
     std::nullopt,
     {},
     "SSJS-I-5",
     R"re(\bObject[\s\n]*\.(?:prototype|assign|getOwnPropertyDescriptor|)re"
     R"re(getOwnPropertyDescriptors|getOwnPropertyNames|getOwnPropertySymbols|is|)re"
     R"re(preventExtensions|seal|create|defineProperties|defineProperty|freeze|getPrototypeOf|)re"
     R"re(setPrototypeOf|isExtensible|isFrozen|isSealed|keys|entries|values|__defineGetter__|)re"
     R"re(__defineSetter__|__lookupGetter__|__lookupSetter__|__proto__))re",
     9,
     2},
    {{U'('},
     std::vector<char32_t>{U'.', U'\'', U'"', U'`'},
     {},
     "SSJS-EXEC-SPAWN",
     R"re((?:(?:\.\s*)|(:?\[\s*['`"]))(exec|execFile|execFileSync|execSync|spawn|)re"
     R"re(spawnSync)['`"]?]?\s*\()re",
     6,
     2},
    {{U'(', U')'},
     std::vector<char32_t>{U'.', U'['},
     {},
     "SSJS-BUILTIN-METHODS",
     R"re((?:(?:\.\s*)|(:?\[\s*['`"]))(?:accessSync|existsSync|readFile|readFileSync|openSync|)re"
     R"re(readSync|writeSync|renameSync|truncateSync|ftruncate|ftruncateSync|rmdir|rmdirSync|)re"
     R"re(fdatasync|fdatasyncSync|fsync|fsyncSync|mkdir|mkdirSync|readdir|readdirSync|fstat|)re"
     R"re(lstat|fstatSync|lstatSync|statSync|readlink|readlinkSync|symlink|symlinkSync|)re"
     R"re(linkSync|unlinkSync|fchmod|fchmodSync|lchmod|lchmodSync|chmod|chmodSync|lchown|)re"
     R"re(lchownSync|fchown|fchownSync|chown|chownSync|utimes|utimesSync|futimesSync|)re"
     R"re(writeFile|writeFileSync|appendFile|appendFileSync|watchFile|unwatchFile|)re"
     R"re(realpathSync|mkdtemp|mkdtempSync|createReadStream|createWriteStream|ReadStream|)re"
     R"re(WriteStream|createServer|createSocket|resolve))re",
     6,
     1},
    {{}, std::vector<char32_t>{U'_'}, {}, "SSJS-MISC", R"re((?:__(?:file|dir)name))re", 9, 1},
    {{U'(', U')', U'!', U'[', U']', U'+'},
     std::nullopt,
     {},
     "JSFCK-1",
     R"re(\(!!\[\]\+\[\]\)\[!\+\[\]\+!\+\[\]\+!\+\[\]\])re",
     1286,
     3},
};

// Every pattern needs at least one of these characters; an input without any is turned away
// before the slot is looked at.
bool has_key_character(const InputTraits& traits) {
    for (char c : {'O', '.', '"', '[', '\'', '`', '(', '{', '_', '!', '='}) {
        if (traits.has(c)) return true;
    }
    return false;
}

}  // namespace

RuleConfig SsjsInjection::init() const {
    return SsjsInjectionConfig{match_engine::convert_proto_regexes(kDefinitions), kMinLen};
}

bool SsjsInjection::applies_to_input_type(InputType type) const {
    // Bit t set: the rule looks at inputs of type t.
    constexpr std::uint32_t kTypes = 0x6f5e;
    return ((kTypes >> static_cast<unsigned>(type)) & 1u) != 0;
}

std::optional<Findings> SsjsInjection::get_matches(const RuleConfig& slot, std::string_view input,
                                                   const InputTraits& traits) const {
    if (is_plain_alnum(traits)) return std::nullopt;
    if (!has_key_character(traits)) return std::nullopt;
    return match_slot_patterns<SsjsInjectionConfig>(slot, input, traits);
}

// The same kind-based score as the command rule: kind 3 or 2 is an attack, kind 1 worth watching.
double SsjsInjection::score(std::span<const Finding> findings) const {
    return cmd_injection::score_by_kind(findings);
}

}  // namespace vorelin::evaluation::rules::ssjs_injection
