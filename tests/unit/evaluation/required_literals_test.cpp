// The match engine skips the regex search of a pattern whose required literals an input lacks;
// the findings must be exactly those of searching every pattern.
#include <re2/re2.h>

#include <gtest/gtest.h>

#include "core/agent_config/configuration.hpp"
#include "core/agent_config/definitions.hpp"
#include "core/evaluation/match_engine/matches.hpp"
#include "core/evaluation/rules/cmd_injection/cmd_injection.hpp"
#include "core/evaluation/rules/mongo.hpp"
#include "core/evaluation/rules/path_traversal/path_traversal.hpp"
#include "core/evaluation/rules/sql_injection/sql_injection.hpp"
#include "core/evaluation/rules/sql_injection/strip.hpp"
#include "core/evaluation/rules/ssjs_injection.hpp"
#include "platform/literal_sets.hpp"
#include "platform/regex.hpp"
#include "platform/regex_literals.hpp"
#include "platform/utf8.hpp"

#include <filesystem>
#include <fstream>

namespace {

using namespace vorelin::agent_config::definitions;
using namespace vorelin::evaluation::match_engine;
using vorelin::evaluation::rules::get_input_traits;

std::filesystem::path shared_corpora() {
    std::filesystem::path dir = "/work/shared/corpora/http-params";
    if (const char* env = std::getenv("TESSARYN_CORPORA_DIR"))
        dir = std::string(env) + "/http-params";
    return dir;
}

// Calls `each(line, file)` for every request value of the corpora in `dir` and of the project's
// own non-English text.
template <class Each>
void for_each_value(const std::filesystem::path& dir, Each&& each) {
    const std::filesystem::path own = TESSARYN_BENCH_CORPORA;
    for (const auto& file : {dir / "norm.txt", dir / "sqli.txt", dir / "xss.txt", dir / "cmdi.txt",
                             dir / "path-traversal.txt", own / "non_english.txt"}) {
        std::ifstream in(file);
        ASSERT_TRUE(in) << file;
        std::string line;
        while (std::getline(in, line)) each(line, file);
    }
}

TEST(RequiredLiterals, CaseFoldingOntoAsciiStillSearches) {
    static const ProtoRegex defs[] = {
        {{}, std::nullopt, {}, "KILL", "(?i)kill", 0, 1},
        {{}, std::nullopt, {}, "SLEEP", "(?i)sleep", 0, 1},
        {{}, std::nullopt, {}, "CASED", "kill", 0, 1},
    };
    const auto patterns = convert_proto_regexes(defs);
    ASSERT_TRUE(patterns[0].literal_sets);
    // U+212A KELVIN SIGN and U+017F LONG S match k and s case-insensitively.
    for (std::string_view input : {"\xE2\x84\xAAILL", "\xC5\xBFleep", "KiLl"}) {
        const auto found =
            matches::get_matches(patterns, input, get_input_traits(input, InputType::JsonValue));
        ASSERT_TRUE(found) << input;
        EXPECT_EQ(found->size(), 1u) << input;
    }
}

// Every pattern of every rule, on the request values of the shared corpora and the project's own
// non-English text (and the windows the SQL rule reads): a pattern whose expression matches is
// never turned away by its literals.
TEST(RequiredLiterals, NeverHideAMatchOnTheCorpora) {
    std::vector<const Pattern*> patterns;
    const AgentConfig& cfg = config();
    for (const auto& slot : cfg.slots) {
        std::visit(
            [&](const auto& c) {
                if constexpr (requires { c.patterns; }) {
                    for (const auto& p : c.patterns) patterns.push_back(&p);
                }
            },
            *slot);
    }
    const std::filesystem::path dir = shared_corpora();
    if (!std::filesystem::exists(dir / "sqli.txt")) GTEST_SKIP() << "no corpora at " << dir;

    std::size_t checked = 0;
    const auto check = [&](std::string_view text) {
        for (const Pattern* p : patterns) {
            if (!p->literal_sets || !vorelin::platform::regex::search(*p->regex, text)) continue;
            ++checked;
            const bool kept =
                p->literals_occur_in(text) || vorelin::platform::regex::folds_onto_ascii(text);
            EXPECT_TRUE(kept) << p->id << " on " << text;
        }
    };
    std::string buffer;
    for_each_value(dir, [&](const std::string& line, const std::filesystem::path&) {
        check(line);
        for (auto w : vorelin::evaluation::rules::sql_injection::windows(line)) {
            check(vorelin::evaluation::rules::sql_injection::strip::strip(w, buffer));
        }
    });
    EXPECT_GT(checked, 1000u);
}

// The quick "none" of every rule table (CandidateIndex::QuickNone): a text it turns away is
// matched by none of the table's screened patterns that its gates admit, on the corpora and the
// project's non-English text; and it does turn away most ordinary values for the command rule.
TEST(RequiredLiterals, QuickNoneNeverHidesAMatchOnTheCorpora) {
    std::vector<const std::vector<Pattern>*> tables;
    const AgentConfig& cfg = config();
    for (const auto& slot : cfg.slots) {
        std::visit(
            [&](const auto& c) {
                if constexpr (requires { c.patterns; }) tables.push_back(&c.patterns);
            },
            *slot);
    }
    const std::filesystem::path dir = shared_corpora();
    if (!std::filesystem::exists(dir / "norm.txt")) GTEST_SKIP() << "no corpora at " << dir;
    const auto& cmd =
        expect_config<CmdInjectionConfig>(*cfg.slots[rule_index(RuleType::CmdInjection)]);
    std::size_t turned_away = 0, ordinary = 0, cmd_turned_away = 0;
    for_each_value(dir, [&](const std::string& line, const std::filesystem::path& file) {
        const auto traits = get_input_traits(line, InputType::ParameterValue);
        for (const std::vector<Pattern>* table : tables) {
            if (table->empty() || !table->front().table) continue;
            const CandidateIndex& index = table->front().table->index;
            if (!index.quick_none.ready || !index.quick_none.turns_away(traits, line)) continue;
            ++turned_away;
            for (const Pattern& p : *table) {
                if (!p.literal_sets || !p.gate.admits(traits)) continue;
                EXPECT_FALSE(vorelin::platform::regex::search(*p.regex, line) &&
                             !vorelin::platform::regex::folds_onto_ascii(line))
                    << p.id << " on " << line;
            }
        }
        if (file.filename() == "norm.txt") {
            ++ordinary;
            const CandidateIndex& index = cmd.patterns.front().table->index;
            cmd_turned_away += index.quick_none.turns_away(traits, line);
        }
    });
    EXPECT_GT(turned_away, 1000u);
    EXPECT_GT(cmd_turned_away * 2, ordinary);
}

// The same for the lead screens (platform::regex::lead_screen) of the rule tables' expressions:
// an ASCII text an expression matches is always admitted. The corpora hold matches of the command
// rule's chained-operator expression and of the script rule's expressions that open with words,
// the ones the screens were made for.
TEST(RequiredLiterals, LeadScreensNeverHideAMatchOnTheCorpora) {
    namespace rules = vorelin::evaluation::rules;
    namespace regex = vorelin::platform::regex;
    std::vector<ProtoRegex> definitions = rules::sql_injection::pattern_definitions();
    const auto add = [&](auto&& table) {
        definitions.insert(definitions.end(), table.begin(), table.end());
    };
    add(rules::cmd_injection::pattern_definitions());
    add(rules::mongo::pattern_definitions());
    add(rules::ssjs_injection::pattern_definitions());
    add(rules::path_traversal::pattern_definitions());
    struct Screened {
        std::string_view id;
        regex::LeadScreen screen;
        std::shared_ptr<const re2::RE2> program;
        std::size_t matched = 0;
    };
    std::vector<Screened> screened;
    for (const ProtoRegex& d : definitions) {
        if (auto screen = regex::lead_screen(d.regex)) {
            screened.push_back({d.id, std::move(*screen), regex::compile_for_ascii(d.regex)});
        }
    }
    const std::filesystem::path dir = shared_corpora();
    if (!std::filesystem::exists(dir / "cmdi.txt")) GTEST_SKIP() << "no corpora at " << dir;
    for (const auto& file : {dir / "norm.txt", dir / "sqli.txt", dir / "xss.txt", dir / "cmdi.txt",
                             dir / "path-traversal.txt"}) {
        std::ifstream in(file);
        ASSERT_TRUE(in) << file;
        std::string line;
        while (std::getline(in, line)) {
            if (!vorelin::platform::utf8::is_ascii(line)) continue;
            for (Screened& s : screened) {
                if (!regex::search(*s.program, line)) continue;
                ++s.matched;
                EXPECT_TRUE(s.screen.admits(line)) << s.id << " on " << line;
            }
        }
    }
    for (std::string_view id : {"PIPE-CHAINED-OPS", "SSJS-I-0", "SSJS-I-2"}) {
        const auto it = std::find_if(screened.begin(), screened.end(),
                                     [&](const Screened& s) { return s.id == id; });
        ASSERT_NE(it, screened.end()) << id;
        EXPECT_GT(it->matched, 10u) << id;
    }
}

}  // namespace
