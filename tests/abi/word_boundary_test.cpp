// Ordinary text in languages with accented letters: a letter of any script beside a command or SQL
// word makes it part of a longer word, not the word itself. The same text with a blank or a
// no-break space at that place still reads as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaryn_c.h"

namespace {

struct Verdict {
    int64_t rule;
    double score;
    std::string ids;  // matched pattern ids, comma-separated

    bool operator==(const Verdict&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Verdict& v) {
    return out << "{rule " << v.rule << ", score " << v.score << ", ids " << v.ids << "}";
}

std::vector<Verdict> evaluate(const std::string& value, uint64_t mask, bool prefer) {
    uint64_t count = 0;
    CEvalResult* results = nullptr;
    EXPECT_EQ(evaluate_input(value.c_str(), TESSARYN_INPUT_PARAMETER_VALUE, mask, prefer, &count,
                             &results),
              0);
    std::vector<Verdict> out;
    for (uint64_t i = 0; i < count; ++i) {
        Verdict v{results[i].rule_type, results[i].score, {}};
        const auto* m = reinterpret_cast<const char*>(results[i].matches);
        const char* end = m + sizeof results[i].matches;
        while (m < end && *m != '\0') {
            const std::string id(m);
            v.ids += (v.ids.empty() ? "" : ",") + id;
            m += id.size() + 1;
        }
        out.push_back(v);
    }
    free_eval_result(results);
    return out;
}

constexpr const char* E_ACUTE = "\xC3\xA9";
constexpr const char* A_ACUTE = "\xC3\xA1";
constexpr const char* NBSP = "\xC2\xA0";

TEST(WordBoundary, AccentedLetterBesideAWordIsPartOfIt) {
    // `before` and `after` are joined by an accented letter, then by a blank, then by U+00A0.
    struct Row {
        std::string before, after;
        uint64_t mask;
        bool prefer;
        std::vector<Verdict> joined;    // by the letter: the word goes on
        std::vector<Verdict> separate;  // by a blank or U+00A0: the word ends there
    };
    const std::vector<Verdict> cmd_chained = {
        {TESSARYN_RULE_CMD_INJECTION, 90, "PIPE-CHAINED-OPS"}};
    const std::vector<Row> rows = {
        {"Prix; cat", std::string(E_ACUTE) + "gorie B", TESSARYN_ALL_RULES, false, {}, cmd_chained},
        {"Voir; cat", std::string(A_ACUTE) + "logo", TESSARYN_ALL_RULES, false, {}, cmd_chained},
        {"A & cat", std::string(E_ACUTE) + "gorie", TESSARYN_ALL_RULES, false, {}, cmd_chained},
        {E_ACUTE,
         "require('fs')",
         TESSARYN_RULE_SSJS_INJECTION,
         false,
         {},
         {{TESSARYN_RULE_SSJS_INJECTION, 90, "SSJS-I-NODE-0"}}},
        {E_ACUTE,
         "process.env",
         TESSARYN_RULE_SSJS_INJECTION,
         false,
         {},
         {{TESSARYN_RULE_SSJS_INJECTION, 10, "SSJS-I-NODE-2"}}},
        {E_ACUTE,
         "select 1",
         TESSARYN_RULE_SQL_INJECTION,
         true,
         {},
         {{TESSARYN_RULE_SQL_INJECTION, 10, ""}}},
        {"1 select",
         E_ACUTE,
         TESSARYN_RULE_SQL_INJECTION,
         true,
         {},
         {{TESSARYN_RULE_SQL_INJECTION, 10, ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.before + row.after);
        EXPECT_EQ(evaluate(row.before + row.after, row.mask, row.prefer), row.joined);
        for (const char* gap : {" ", NBSP}) {
            EXPECT_EQ(evaluate(row.before + gap + row.after, row.mask, row.prefer), row.separate)
                << "with " << (gap[0] == ' ' ? "a blank" : "U+00A0");
        }
    }
}

}  // namespace
