/*
 * Finds server-side JavaScript in an input by running a fixed table of expressions over it. init
 * compiles the table, together with the gate's minimum length, into an SsjsInjectionConfig, and
 * get_matches later receives that value back as its slot. Before touching the slot, get_matches
 * uses the character traits to turn away inputs that none of the expressions could match; the rest
 * go to the shared pattern matcher. The resulting findings are scored by their kind. The early
 * test is derived from the gate in FACTS, so table and gate have to be changed together.
 */
#include "core/evaluation/rules/ssjs_injection.hpp"

#include "core/evaluation/match_engine/matches.hpp"
#include "core/evaluation/rules/cmd_injection/score.hpp"
#include "core/evaluation/rules/pattern_literals.hpp"
#include "core/evaluation/rules/pattern_rule.hpp"

namespace vorelin::evaluation::rules::ssjs_injection {

using namespace agent_config::definitions;
using match_engine::ProtoRegex;

namespace {

// Taken from the gate so that the compiled configuration and the gate cannot disagree on the
// minimum. It must not exceed the smallest min_len in kDefinitions, which is 4 for SSJS-I-0, or
// short inputs such as "if()" would be lost.
constexpr std::size_t kMinLen = FACTS.match_gate.min_len;

// The gate's key characters but "_": every pattern needs one of them except SSJS-MISC, whose
// expression needs "__" and an "m" (the gate's `also`).
constexpr AsciiSet kKeysButUnderscore = [] {
    // The set is held in two halves, and "_" is cleared from both so that this code need not know
    // which half holds it. A key character added to the gate is picked up here without further
    // change.
    const AsciiSet keys = FACTS.match_gate.need.chars;
    const AsciiSet underscore = AsciiSet::of("_");
    return AsciiSet(keys.low() & ~underscore.low(), keys.high() & ~underscore.high());
}();
// One of them meets both of the gate's clauses, so get_matches asks for the clauses only without.
static_assert(FACTS.match_gate.also.chars.contains_all(kKeysButUnderscore));

// A new pattern must need one of kKeysButUnderscore, or get_matches drops its inputs before the
// expression runs; only inputs that meet the gate's clauses and hold "__" get past without one.
// Each min_len has to allow for the shortest text meant to match: "require('fs')" is matched up to
// its closing quote, 8 + 1 + 2 + 1 = 12, and "__dirname" gives 9. Long expressions are adjacent
// raw strings joined into one, so the "|" at the end of a piece must stay: without it "dns" and
// "domain" would fuse into the single alternative "dnsdomain".
const ProtoRegex kDefinitions[] = {
    {.required_all = {U'('},
     .required_any = std::nullopt,
     .excluded_input_types = {},
     .id = "SSJS-I-NODE-0",
     .regex =
         R"re(\brequire\s*\(\s*['`"](?:http|https|http2|events|child_process|cluster|crypto|dns|)re"
         R"re(domain|fs|net|os|path|stream|tls|tty|dgram|util|v8|vm|zlib)['`"])re",
     .min_len = 12,
     .kind = finding_kind::LIKELY_ATTACK},
    {.required_all = {},
     .required_any = std::vector<char32_t>{U'.', U'\'', U'"', U'`'},
     .excluded_input_types = {},
     .id = "SSJS-I-NODE-1",
     .regex = R"re((?:module|require)\s*(?:(?:\.\s*)|(:?\[\s*['`"]))(?:exports|require|children|)re"
              R"re(constructor|cache))re",
     .min_len = 12,
     .kind = finding_kind::WORTH_WATCHING},
    {.required_all = {},
     .required_any = std::vector<char32_t>{U'.', U'['},
     .excluded_input_types = {},
     .id = "SSJS-I-NODE-2",
     .regex =
         R"re(\bprocess\s*(?:(?:\.\s*)|(?:[\[]\s*['`"]))(?:title|version|moduleLoadList|versions|)re"
         R"re(_promiseRejectEvent|arch|platform|release|argv|execArgv|env|pid|features|)re"
         R"re(_needImmediateCallback|execPath|debugPort|_startProfilerIdleNotifier|)re"
         R"re(_stopProfilerIdleNotifier|_getActiveRequests|_getActiveHandles|chdir|cwd|umask|)re"
         R"re(getuid|geteuid|setuid|seteuid|setgid|setegid|getgid|getegid|getgroups|setgroups|)re"
         R"re(initgroups|_debugProcess|_debugPause|_debugEnd|hrtime|cpuUsage|dlopen|uptime|)re"
         R"re(memoryUsage|binding|_linkedBinding|_events|_rawDebug|_eventsCount|domain|)re"
         R"re(_maxListeners|_fatalException|_exiting|assert|config|emitWarning|nextTick|)re"
         R"re(_tickCallback|_tickDomainCallback|stdout|stderr|stdin|openStdin|argv0))re",
     .min_len = 11,
     .kind = finding_kind::WORTH_WATCHING},
    {.required_all = {U'(', U')'},
     .required_any = std::vector<char32_t>{U'.', U'['},
     .excluded_input_types = {},
     .id = "SSJS-I-NODE-3",
     .regex =
         R"re(\bprocess\s*(?:(?:\.\s*)|(?:[\[]\s*['`"]))(?:reallyExit|abort|_kill|exit|kill))re",
     .min_len = 12,
     .kind = finding_kind::LIKELY_ATTACK},
    {.required_all = {U')', U'('},
     .required_any = std::nullopt,
     .excluded_input_types = {},
     .id = "SSJS-I-0",
     .regex = R"re((?:;?(?:while|for|if|function|switch|with)\s*\())re",
     .min_len = 4,
     .kind = finding_kind::LIKELY_ATTACK},
    {.required_all = {U')', U'('},
     .required_any = std::nullopt,
     .excluded_input_types = {},
     .id = "SSJS-I-2",
     .regex = R"re((?:(?:eval|Function)\s*\())re",
     .min_len = 5,
     .kind = finding_kind::LIKELY_ATTACK},
    {.required_all = {U'='},
     .required_any = std::vector<char32_t>{U'.', U'['},
     .excluded_input_types = {},
     .id = "SSJS-I-3",
     .regex = R"re((?:\.|[\[]\s*['`"])\s*prototype(?:['`"]\])?.*=)re",
     .min_len = 13,
     .kind = finding_kind::LIKELY_ATTACK},
    {.required_all = {U'='},
     .required_any = std::vector<char32_t>{U'.', U'\'', U'"', U'`'},
     .excluded_input_types = {},
     .id = "SSJS-I-4",
     .regex = R"re(=(?s:\s*(?:\.|\[\s*['`"])(?:constructor|prototype)))re",
     .min_len = 10,
     .kind = finding_kind::LIKELY_ATTACK},
    {.required_all = {U'O', U'.'},
     .required_any = std::nullopt,
     .excluded_input_types = {},
     .id = "SSJS-I-5",
     .regex =
         R"re(\bObject[\s\n]*\.(?:prototype|assign|getOwnPropertyDescriptor|)re"
         R"re(getOwnPropertyDescriptors|getOwnPropertyNames|getOwnPropertySymbols|is|)re"
         R"re(preventExtensions|seal|create|defineProperties|defineProperty|freeze|getPrototypeOf|)re"
         R"re(setPrototypeOf|isExtensible|isFrozen|isSealed|keys|entries|values|__defineGetter__|)re"
         R"re(__defineSetter__|__lookupGetter__|__lookupSetter__|__proto__))re",
     .min_len = 9,
     .kind = finding_kind::LIKELY_ATTACK},
    {.required_all = {U'('},
     .required_any = std::vector<char32_t>{U'.', U'\'', U'"', U'`'},
     .excluded_input_types = {},
     .id = "SSJS-EXEC-SPAWN",
     .regex = R"re((?:(?:\.\s*)|(:?\[\s*['`"]))(exec|execFile|execFileSync|execSync|spawn|)re"
              R"re(spawnSync)['`"]?]?\s*\()re",
     .min_len = 6,
     .kind = finding_kind::LIKELY_ATTACK},
    {.required_all = {U'(', U')'},
     .required_any = std::vector<char32_t>{U'.', U'['},
     .excluded_input_types = {},
     .id = "SSJS-BUILTIN-METHODS",
     .regex =
         R"re((?:(?:\.\s*)|(:?\[\s*['`"]))(?:accessSync|existsSync|readFile|readFileSync|openSync|)re"
         R"re(readSync|writeSync|renameSync|truncateSync|ftruncate|ftruncateSync|rmdir|rmdirSync|)re"
         R"re(fdatasync|fdatasyncSync|fsync|fsyncSync|mkdir|mkdirSync|readdir|readdirSync|fstat|)re"
         R"re(lstat|fstatSync|lstatSync|statSync|readlink|readlinkSync|symlink|symlinkSync|)re"
         R"re(linkSync|unlinkSync|fchmod|fchmodSync|lchmod|lchmodSync|chmod|chmodSync|lchown|)re"
         R"re(lchownSync|fchown|fchownSync|chown|chownSync|utimes|utimesSync|futimesSync|)re"
         R"re(writeFile|writeFileSync|appendFile|appendFileSync|watchFile|unwatchFile|)re"
         R"re(realpathSync|mkdtemp|mkdtempSync|createReadStream|createWriteStream|ReadStream|)re"
         R"re(WriteStream|createServer|createSocket|resolve))re",
     .min_len = 6,
     .kind = finding_kind::WORTH_WATCHING},
    {.required_all = {},
     .required_any = std::vector<char32_t>{U'_'},
     .excluded_input_types = {},
     .id = "SSJS-MISC",
     .regex = R"re((?:__(?:file|dir)name))re",
     .min_len = 9,
     .kind = finding_kind::WORTH_WATCHING},
    {.required_all = {U'(', U')', U'!', U'[', U']', U'+'},
     .required_any = std::nullopt,
     .excluded_input_types = {},
     .id = "JSFCK-1",
     .regex = R"re(\(!!\[\]\+\[\]\)\[!\+\[\]\+!\+\[\]\+!\+\[\]\])re",
     .min_len = 1286,
     .kind = finding_kind::ATTACK},
};

}  // namespace

// The span points into the static table, so it stays valid while the program runs and callers copy
// nothing.
std::span<const ProtoRegex> pattern_definitions() {
    return kDefinitions;
}

// The type returned here has to be the one get_matches names when it reads the slot. Compilation
// happens at this point, so a changed table takes effect only through a newly built configuration.
RuleConfig SsjsInjection::init() const {
    return SsjsInjectionConfig{
        pattern_literals::compile(kDefinitions, pattern_literals::Table::Ssjs), kMinLen};
}

// The tests are ordered by cost: a set intersection first, then the gate's clauses, and the
// substring search only when there is no key character but "_" and the clauses hold. "__dirname"
// reaches the slot, whereas "m_m" meets the clauses but is turned away because its underscores are
// not adjacent. An empty input is turned away too, as it has no characters to intersect.
std::optional<Findings> SsjsInjection::get_matches(const RuleConfig& slot, std::string_view input,
                                                   const InputTraits& traits) const {
    // An input without one of the characters every pattern needs is turned away before the slot
    // is looked at. A key character but "_" meets the gate's clauses; without one, only
    // SSJS-MISC can match, and it needs the gate's clauses and, past what a set of characters
    // can state, the "__" itself.
    if (!traits.present.intersects(kKeysButUnderscore) &&
        (!FACTS.match_gate.clauses_met_by(traits) || input.find("__") == std::string_view::npos)) {
        return std::nullopt;
    }
    // Passing the early test only means that a match is possible; the compiled patterns decide.
    return match_slot_patterns<SsjsInjectionConfig>(slot, input, traits);
}

// The same kind-based score as the command rule.
double SsjsInjection::score(std::span<const Finding> findings) const {
    // The .kind set in kDefinitions is therefore what gives a pattern its weight, and a change to
    // score_by_kind moves the scores of both rules.
    return cmd_injection::score_by_kind(findings);
}

}  // namespace vorelin::evaluation::rules::ssjs_injection
