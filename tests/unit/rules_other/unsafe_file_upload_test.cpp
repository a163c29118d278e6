/*
 * Checks which uploaded file names the rule reports, how it scores them and that it applies to a
 * single input type. Names are run through the shared harness as multipart names. The last test
 * passes another rule's config to show that even a plain word gets as far as the slot.
 */
#include "core/evaluation/rules/unsafe_file_upload.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/error.hpp"
#include "rule_harness.hpp"

namespace {

using namespace vorelin::agent_config::definitions;
using rules_other_test::Ids;
using rules_other_test::Verdict;
using vorelin::evaluation::match_engine::Finding;
using vorelin::evaluation::rules::unsafe_file_upload::UnsafeFileUpload;

const UnsafeFileUpload kRule;

Verdict run(std::string_view input) {
    static const RuleConfig slot = kRule.init();
    return rules_other_test::run(kRule, slot, input, InputType::MultipartName);
}

TEST(UnsafeFileUpload, FileNames) {
    using namespace std::string_literals;
    // Holds std::string, not a view of a literal, because some names contain a zero byte. With the
    // s suffix "a.jsp\0.png" keeps all 10 bytes; without it the name would end after "a.jsp".
    struct Case {
        std::string input;
        Ids expected;
    };
    // A zero byte after the extension does not hide it, but a trailing blank or newline does
    // prevent the match, as does a harmless last extension in "notes.php.txt".
    const Case cases[] = {
        {"shell.php", {"UFU-1"}},
        {"run.EXE", {"UFU-1"}},
        {"a.jsp\0"s, {"UFU-1"}},
        {"a.jsp\0.png"s, {"UFU-1"}},
        {"x.php.rar", {"UFU-2"}},
        {"photo.png", {}},
        {"notes.php.txt", {}},
        {"shell.php ", {}},
        {"shell.php\n", {}},
        {"x.sh", {"UFU-1"}},
        {"invoice.PhTmL", {"UFU-1"}},
        {"report.$DATA", {"UFU-1"}},
        {"web.config", {"UFU-1"}},
        {"WEB.XML", {"UFU-2"}},
        {"../WEB-INF/web.xml", {"UFU-2"}},
        {"payload.web.xml.asp", {"UFU-1", "UFU-2"}},
        {"setup.msi", {"UFU-1"}},
        {"image.svg", {"UFU-1"}},
        {"archive.tar.gz", {}},
        {"CV 2024.pdf", {}},
        {".js", {"UFU-1"}},
        {"ab", {}},  // under 3 bytes
        {"php", {}},
    };
    for (const Case& c : cases) {
        const Verdict expected = c.expected.empty() ? Verdict{} : Verdict{c.expected, 90.0};
        EXPECT_EQ(run(c.input), expected) << c.input;
    }
}

TEST(UnsafeFileUpload, ScoreCountsKindsTwoAndUp) {
    // Kinds 0 and 1 add nothing, even together. One finding of kind 2 or higher is enough for 90,
    // whatever stands beside it.
    EXPECT_EQ(kRule.score(std::vector<Finding>{{"A", 0}, {"B", 1}}), 0.0);
    EXPECT_EQ(kRule.score(std::vector<Finding>{{"A", 1}, {"B", 2}}), 90.0);
    EXPECT_EQ(kRule.score(std::vector<Finding>{{"A", 7}}), 90.0);
}

TEST(UnsafeFileUpload, RuleShape) {
    EXPECT_EQ(kRule.get_index(), 0);
    for (int t = 1; t <= 14; ++t) {
        EXPECT_EQ(kRule.applies_to_input_type(static_cast<InputType>(t)), t == 12) << t;
    }
    // No character gate: even a name of letters only reaches the slot.
    const RuleConfig other = PathTraversalConfig{};
    // "abc" is exactly 3 bytes, the shortest length that is not turned away, so the wrong config
    // is reached and throws.
    EXPECT_THROW(kRule.get_matches(
                     other, "abc",
                     vorelin::evaluation::rules::get_input_traits("abc", InputType::MultipartName)),
                 vorelin::Error);
}

}  // namespace
