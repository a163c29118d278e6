#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/evaluation/match_engine/matches.hpp"
#include "core/evaluation/rules/sql_injection/sql_injection.hpp"

namespace {

using namespace vorelin::evaluation::match_engine;
using vorelin::agent_config::definitions::InputType;
using vorelin::evaluation::rules::get_input_traits;

// Every pattern below would match its test input if it were searched: a skipped pattern proves
// that the pre-condition stopped it before the search.
std::vector<Pattern> table() {
    static const ProtoRegex defs[] = {
        {{}, std::nullopt, {}, "LEN-3", "a", 3, 1},
        {{U'/'}, std::nullopt, {}, "NEEDS-SLASH", "a", 0, 2},
        {{}, std::vector<char32_t>{U'/', U'\\', U'.'}, {}, "ANY-SEP", "a", 0, 3},
        {{}, std::nullopt, {10, 0}, "NOT-URI-OR-REFERER", "a", 0, 1},
        {{U'\u00e9'}, std::nullopt, {}, "NON-ASCII-ALL", "a", 0, 1},
        {{}, std::vector<char32_t>{}, {}, "EMPTY-ANY", "a", 0, 1},
        {{}, std::vector<char32_t>{U'\u00e9'}, {}, "NON-ASCII-ANY", "a", 0, 1},
        {{}, std::nullopt, {}, "ALWAYS", "a", 0, 0},
    };
    return convert_proto_regexes(defs);
}

std::vector<std::string_view> ids(std::string_view input, InputType type,
                                  std::string_view header = {}) {
    static const auto patterns = table();
    auto found = matches::get_matches(patterns, input, get_input_traits(input, type, header));
    std::vector<std::string_view> out;
    if (found) {
        EXPECT_FALSE(found->empty());
        for (const auto& f : *found) out.push_back(f.id);
    }
    return out;
}

using Ids = std::vector<std::string_view>;

Ids found_ids(const std::optional<Findings>& findings) {
    Ids out;
    if (findings) {
        for (const auto& f : *findings) out.push_back(f.id);
    }
    return out;
}

TEST(MatchEngine, PreconditionsSkipBeforeSearching) {
    EXPECT_EQ(ids("a\xC3\xA9", InputType::ParameterValue),
              (Ids{"LEN-3", "NOT-URI-OR-REFERER", "ALWAYS"}));
    EXPECT_EQ(ids("aa", InputType::ParameterValue), (Ids{"NOT-URI-OR-REFERER", "ALWAYS"}));
    EXPECT_EQ(ids("a/", InputType::ParameterValue),
              (Ids{"NEEDS-SLASH", "ANY-SEP", "NOT-URI-OR-REFERER", "ALWAYS"}));
    EXPECT_EQ(ids("a.", InputType::ParameterValue),
              (Ids{"ANY-SEP", "NOT-URI-OR-REFERER", "ALWAYS"}));
}

TEST(MatchEngine, ExclusionsWithRefererZero) {
    EXPECT_EQ(ids("a", InputType::UriPath), (Ids{"ALWAYS"}));
    EXPECT_EQ(ids("a", InputType::HeaderValue, "Referer"), (Ids{"ALWAYS"}));
    EXPECT_EQ(ids("a", InputType::HeaderValue, "accept"), (Ids{"NOT-URI-OR-REFERER", "ALWAYS"}));
    EXPECT_EQ(ids("a", InputType::ParameterValue), (Ids{"NOT-URI-OR-REFERER", "ALWAYS"}));
}

TEST(MatchEngine, NoMatchIsAbsentNotEmpty) {
    static const auto patterns = table();
    const auto traits = get_input_traits("zzz", InputType::ParameterValue);
    EXPECT_FALSE(matches::get_matches(patterns, "zzz", traits).has_value());
    EXPECT_FALSE(matches::get_matches({}, "a", traits).has_value());
}

TEST(MatchEngine, FindingsCarryKindInDefinitionOrder) {
    static const ProtoRegex defs[] = {
        {{}, std::nullopt, {}, "B", "b+", 0, 7},
        {{}, std::nullopt, {}, "A", "(?i)B", 0, 9},
    };
    const auto patterns = convert_proto_regexes(defs);
    const auto found =
        matches::get_matches(patterns, "xbbx", get_input_traits("xbbx", InputType::JsonValue));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (Findings{{"B", 7}, {"A", 9}}));
}

// Two tables screened through one automaton, with a pattern whose literals cannot be read between
// screened ones: each table keeps its own findings, in order, and the scan kept in the traits
// serves only the text it was made of (a piece of the input gets a scan of its own).
TEST(MatchEngine, TablesSharingOneLiteralScan) {
    static const ProtoRegex first[] = {
        {{}, std::nullopt, {}, "UNION", "(?i)union\\s+select", 0, 1},
        {{}, std::nullopt, {}, "DIGITS", "\\d\\d", 0, 2},  // no literal to read
        {{}, std::nullopt, {}, "SLEEP", "sleep\\(", 0, 3},
    };
    static const ProtoRegex second[] = {
        {{}, std::nullopt, {}, "ETC", "/etc/(?:passwd|shadow)", 0, 4},
        {{}, std::nullopt, {}, "SELECT", "(?i)select", 0, 5},
    };
    const std::span<const ProtoRegex> tables[] = {first, second};
    const SharedLiterals shared = SharedLiterals::of(tables);
    const auto a = convert_proto_regexes(first, shared, 0);
    const auto b = convert_proto_regexes(second, shared, 1);
    ASSERT_TRUE(a[0].literal_sets && a[2].literal_sets && b[0].literal_sets);
    EXPECT_EQ(a[0].literal_sets, b[0].literal_sets);
    EXPECT_FALSE(a[1].literal_sets);

    const auto found = [](const std::vector<Pattern>& patterns, std::string_view text,
                          const vorelin::evaluation::rules::InputTraits& traits) {
        Ids out;
        if (const auto f = matches::get_matches(patterns, text, traits)) {
            for (const auto& finding : *f) out.push_back(finding.id);
        }
        return out;
    };
    const std::string_view input = "1 UNION  select sleep( /etc/passwd 42";
    const auto traits = get_input_traits(input, InputType::ParameterValue);
    EXPECT_EQ(found(a, input, traits), (Ids{"UNION", "DIGITS", "SLEEP"}));
    EXPECT_EQ(found(b, input, traits), (Ids{"ETC", "SELECT"}));
    EXPECT_EQ(traits.scanned_by, a[0].literal_sets.get());  // one scan, kept for the input
    // Pieces of the input, judged with the traits of the whole.
    EXPECT_EQ(found(a, input.substr(0, 8), traits), Ids{});
    EXPECT_EQ(found(b, input.substr(23), traits), (Ids{"ETC"}));
    EXPECT_EQ(found(a, input.substr(16), traits), (Ids{"DIGITS", "SLEEP"}));
    EXPECT_TRUE(matches::may_match_within(b, input.substr(23), traits));
    EXPECT_FALSE(matches::may_match_within(b, input.substr(0, 8), traits));

    // Nothing of the tables' texts: every screened pattern passed over, the other one searched.
    const auto plain = get_input_traits("12 ab", InputType::ParameterValue);
    EXPECT_EQ(found(a, "12 ab", plain), (Ids{"DIGITS"}));
    EXPECT_EQ(found(b, "12 ab", plain), Ids{});
}

// A table of ungated patterns with short beginnings and gated ones: a text without the gated
// patterns' characters and without a beginning is answered without the literal scan; every
// other text takes the scan. The findings are those of searching each admitted pattern.
TEST(MatchEngine, QuickNoneWithoutTheLiteralScan) {
    static const ProtoRegex defs[] = {
        {{}, std::nullopt, {}, "NET", "(?i)net\\s+(?:user|view)", 0, 1},
        {{}, std::nullopt, {}, "PS", "(?i)ps(?:exec|kill|list)", 0, 2},
        {{}, std::vector<char32_t>{U';', U'|'}, {}, "CHAIN", "(?:;|\\|)\\s*ls", 0, 3},
        {{U'/'}, std::nullopt, {}, "ETC", "(?i)cat\\s+/etc/", 0, 4},
        {{}, std::nullopt, {}, "DIGITS", "\\d{3}", 0, 5},  // no literal: always a candidate
    };
    const auto patterns = convert_proto_regexes(defs);
    const CandidateIndex& index = patterns.front().table->index;
    ASSERT_TRUE(index.quick_none.ready);
    struct Case {
        std::string_view text;
        bool turned_away;  // told without the scan
        Ids ids;
    };
    const Case cases[] = {
        {"field_12", true, {}},
        {"invoice cart profile", true, {}},  // n, e and t occur, "net" does not
        {"report 123", true, {"DIGITS"}},
        {"NeT  View", false, {"NET"}},
        {"net\xC2\xA0user", false, {"NET"}},  // a Unicode blank
        {"PsKill now", false, {"PS"}},
        {"a ;  ls", false, {"CHAIN"}},  // a gated pattern's character: the scan decides
        {"x; cat /etc/passwd", false, {"ETC"}},
        {"cat /ETC/hosts", false, {"ETC"}},
        {"Caf\xC3\xA9 net", false, {}},
    };
    for (const Case& c : cases) {
        const auto traits = get_input_traits(c.text, InputType::ParameterValue);
        EXPECT_EQ(index.quick_none.turns_away(traits, c.text), c.turned_away) << c.text;
        EXPECT_EQ(found_ids(matches::get_matches(patterns, c.text, traits)), c.ids) << c.text;
        EXPECT_EQ(traits.scanned_by != nullptr, !c.turned_away) << c.text;
    }
    // An ungated pattern with a literal whose beginnings are too many for the screen: no quick
    // none for the table.
    static const ProtoRegex wide[] = {
        {{}, std::nullopt, {}, "WORDS", "(?i)(?:alpha|beta|gamma)\\s+x", 0, 1},
    };
    EXPECT_FALSE(convert_proto_regexes(wide).front().table->index.quick_none.ready);
}

// Searching the expressions left after the literals together, in one pass of the table's set,
// finds what searching them one by one finds: on the SQL table with attacks and ordinary text,
// and with their windows screened by the literals of the whole text, on expressions with Unicode
// classes and word boundaries at the edge of their match (rewritten for the set as for a single
// search), and on a table too large for a set.
TEST(MatchEngine, SearchingTogetherFindsWhatSearchingEachFinds) {
    const auto found = [](std::optional<Findings> f) {
        Ids out;
        if (f) {
            EXPECT_FALSE(f->empty());
            for (const auto& finding : *f) out.push_back(finding.id);
        }
        return out;
    };
    const auto same_findings = [&](const std::vector<Pattern>& patterns, std::string_view text,
                                   const Ids& expected) {
        const auto traits = get_input_traits(text, InputType::ParameterValue);
        const Ids one_by_one = found(matches::get_matches(patterns, text, traits));
        EXPECT_EQ(found(matches::get_matches_together(patterns, text, traits)), one_by_one) << text;
        if (!expected.empty()) {
            EXPECT_EQ(one_by_one, expected) << text;
        }
    };

    // A process compiles a table's set only after a few hundred questions: ask them first, so
    // that the comparisons below go through the set.
    const auto warm_up = [](const std::vector<Pattern>& patterns, std::string_view text) {
        const auto traits = get_input_traits(text, InputType::ParameterValue);
        for (int i = 0; i < 1000; ++i) matches::get_matches_together(patterns, text, traits);
    };
    static const auto sql =
        convert_proto_regexes(vorelin::evaluation::rules::sql_injection::pattern_definitions());
    warm_up(sql, "1' union all select load_file('/etc/passwd'), 2 --");
    for (std::string_view text : {
             "1' union all select load_file('/etc/passwd'), 2 --",
             " or 1=1 union select * from users where id=1 group by 2 having 1=1",
             " and (select substr(@@version,1,1))='5' and sleep(5) --",
             "; waitfor delay '0:0:5' -- select insert update",
             "ordinary text with select and from in it, nothing else",
             "Prix; catégorie B, sélection des produits",
             "x' || 'a' || 'b",
             "",
         }) {
        same_findings(sql, text, {});
        // Its windows, with the literals and pre-conditions answered once for the whole text.
        const auto traits = get_input_traits(text, InputType::ParameterValue);
        const auto candidates = matches::candidates_within(sql, text, traits);
        ASSERT_TRUE(candidates);
        for (std::string_view window : vorelin::evaluation::rules::sql_injection::windows(text)) {
            EXPECT_EQ(found(matches::get_matches_of(sql, *candidates, window)),
                      found(matches::get_matches(sql, window, traits)))
                << window;
        }
    }

    static const ProtoRegex edges[] = {
        {{}, std::nullopt, {}, "CAT", "\\bcat\\b", 0, 1},
        {{}, std::nullopt, {}, "DIGIT-WORD", "\\d\\s+\\w+", 0, 2},
        {{}, std::nullopt, {}, "NOT-WORD", "\\Bat\\b", 0, 3},
    };
    static const auto boundaries = convert_proto_regexes(edges);
    warm_up(boundaries, "cat 4 chats");
    same_findings(boundaries, "cat 4 chats", (Ids{"CAT", "DIGIT-WORD", "NOT-WORD"}));
    same_findings(boundaries, "catégorie ٣ été", (Ids{"DIGIT-WORD"}));
    same_findings(boundaries, "caté cat", (Ids{"CAT", "NOT-WORD"}));

    // More expressions than a set answers for: searched one by one, the same findings.
    static const std::vector<ProtoRegex> many = [] {
        static std::vector<std::string> texts;
        for (int i = 0; i < 70; ++i) texts.push_back("a{" + std::to_string(i % 5 + 1) + "}");
        std::vector<ProtoRegex> defs;
        for (const auto& t : texts) defs.push_back({{}, std::nullopt, {}, t, t, 0, 1});
        return defs;
    }();
    static const auto large = convert_proto_regexes(many);
    const auto traits = get_input_traits("xaaay", InputType::ParameterValue);
    const auto together = matches::get_matches_together(large, "xaaay", traits);
    ASSERT_TRUE(together);
    EXPECT_EQ(together->size(), 42u);  // a{1}, a{2} and a{3} of the 70
    EXPECT_EQ(found(together), found(matches::get_matches(large, "xaaay", traits)));
}

// What failed on a text is dropped for its pieces, except the expressions that test anchors or
// boundaries: "concatenate" holds no \bcat\b and no ^cat, its piece "cat" holds both.
TEST(MatchEngine, PiecesOfATextWithoutAMatch) {
    static const ProtoRegex defs[] = {
        {{}, std::nullopt, {}, "PLAIN", "catx", 0, 1},
        {{}, std::nullopt, {}, "BOUNDARY", "\\bcat\\b", 0, 1},
        {{}, std::nullopt, {}, "START", "^cat", 0, 1},
        {{}, std::nullopt, {}, "CLASS", "[$^]cat", 0, 1},
    };
    static const auto patterns = convert_proto_regexes(defs);
    EXPECT_EQ(matches::may_match_pieces(patterns, 0b1111), 0b0110u);
    EXPECT_EQ(matches::may_match_pieces(patterns, 0b1001), 0u);
    const std::string_view text = "concatenate";
    const std::string_view piece = text.substr(3, 3);  // "cat"
    EXPECT_FALSE(matches::get_matches_of(patterns, 0b1111, text));
    EXPECT_EQ(found_ids(matches::get_matches_of(patterns, 0b1111, piece)),
              (Ids{"BOUNDARY", "START"}));
    EXPECT_EQ(found_ids(matches::get_matches_of(
                  patterns, matches::may_match_pieces(patterns, 0b1111), piece)),
              (Ids{"BOUNDARY", "START"}));
}

TEST(MatchEngine, BadExpressionFailsConversion) {
    static const ProtoRegex defs[] = {
        {{}, std::nullopt, {}, "GOOD", "a", 0, 1},
        {{}, std::nullopt, {}, "BAD", "(a", 0, 1},
    };
    EXPECT_THROW(convert_proto_regexes(defs), vorelin::Error);
}

}  // namespace
