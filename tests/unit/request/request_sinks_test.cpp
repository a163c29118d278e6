/*
 * Checks the request-wide SQL and HTML sink checks against an oracle that calls the single-span
 * check directly. A request target is read into a Reading, a ValueIndex is built from it, and that
 * one index is then queried with a finished query or page. The value_index of a hit points into
 * reading.values, so the reading has to stay in scope and unchanged while hits are examined. The
 * middle test covers the opposite case, where the two checks are expected to differ by dialect.
 */
#include "core/evaluation/input_analysis/request_sinks.hpp"

#include <gtest/gtest.h>

#include "core/evaluation/rules/reflected_xss/html_sink.hpp"
#include "core/evaluation/rules/sql_injection/sink_check.hpp"
#include "request/reader.hpp"

namespace {

namespace sinks = vorelin::evaluation::input_analysis::request_sinks;
namespace sqli = vorelin::evaluation::rules::sql_injection;
using vorelin::request::Reading;

// Fills the caller's reading from a bare GET whose only input is the target, so the values under
// test come from the query string in percent-encoded form.
void read_target(const std::string& target, Reading& reading) {
    vorelin::request::Parts parts{"GET", target, {}, {}, std::nullopt};
    vorelin::request::reader::read(parts, {}, {}, reading);
}

// Against the single check of every span of every value: the request's check reports the
// break-out that starts first, and nothing when no span breaks out.
TEST(RequestSinks, AgreesWithTheSingleCheckOfEverySpan) {
    Reading reading;
    // Decoded, a is bob' OR '1'='1, b is 1 OR, c is OR 1 and d is ab.
    read_target("/p?a=bob%27%20OR%20%271%27%3D%271&b=1%20OR&c=OR%201&d=ab", reading);
    const sinks::ValueIndex index(reading);
    // In the first query value a starts at offset 34, just inside the literal, and its own quote
    // closes it. In the second, b (offset 26) and c (offset 28) overlap on the same OR. The third
    // doubles the quotes, so a no longer occurs verbatim. In the fourth, ab occurs at 7, 9 and 17.
    const std::string_view queries[] = {
        "SELECT * FROM users WHERE name = 'bob' OR '1'='1'",
        "SELECT * FROM t WHERE a = 1 OR 1 AND b = 'ab'",
        "SELECT 'bob'' OR ''1''=''1'",
        "SELECT abab FROM ab WHERE x = 'OR 1'",
    };
    for (std::string_view q : queries) {
        std::optional<sinks::SinkHit> expected;
        for (std::size_t v = 0; v < reading.values.size(); ++v) {
            const std::string_view text = reading.values[v].text;
            // Stepping by one byte instead of the value's length also finds overlapping
            // occurrences. Values shorter than two bytes are left out, which also keeps an empty
            // text from matching at each position.
            for (std::size_t at = q.find(text); text.size() >= 2 && at != std::string_view::npos;
                 at = q.find(text, at + 1)) {
                const auto b =
                    sqli::check_sql_query(q, at, text.size(), sqli::tokenizer::DbType::Unknown);
                // The smallest start wins, and on equal starts the larger end. The comparisons are
                // strict, so on a full tie the earlier value stays.
                if (b && (!expected || b->start_index < expected->start_index ||
                          (b->start_index == expected->start_index &&
                           b->end_index > expected->end_index))) {
                    expected =
                        sinks::SinkHit{static_cast<std::uint32_t>(v), b->start_index, b->end_index,
                                       b->boundary_overrun_index, b->input_boundary_index};
                }
            }
        }
        const auto hit = sinks::check_sql(index, q, sqli::tokenizer::DbType::Unknown);
        // Has to be fatal: the block below dereferences expected whenever hit is set.
        ASSERT_EQ(hit.has_value(), expected.has_value()) << q;
        if (hit) {
            // Compares texts, not indexes, because two values with equal text would be equally
            // right answers.
            EXPECT_EQ(reading.values[hit->value_index].text,
                      reading.values[expected->value_index].text)
                << q;
            EXPECT_EQ(hit->start_index, expected->start_index) << q;
            EXPECT_EQ(hit->boundary_overrun_index, expected->boundary_overrun_index) << q;
        }
    }
}

}  // namespace

namespace {

// Break-outs the database reads and the tokenizer does not: the request's check finds them
// through its second reading, the check of one span keeps its answer.
TEST(RequestSinks, SecondReadingFindsWhatTheDatabaseReadsAsSeveralTokens) {
    using sqli::tokenizer::DbType;
    struct Case {
        std::string_view value;  // as the query string carries it
        std::string_view query;
        DbType db;
        bool breaks_out;
    };
    // The & and # are encoded because raw ones would split the parameter or start a fragment. In
    // $$$$OR$$$$ the value $$OR$$ begins at the third dollar sign: its first pair closes the
    // string opened by the query's own pair, leaving OR outside for Postgres.
    const Case cases[] = {
        {"id%7C%7C1", "SELECT * FROM users WHERE id = id||1", DbType::MySQL, true},
        {"a%26%26b", "SELECT * FROM t WHERE x = a&&b", DbType::MySQL, true},
        {"(1)XOR(1)", "SELECT * FROM t WHERE id = (1)XOR(1)", DbType::MySQL, true},
        {"a%23x", "SELECT * FROM t WHERE id = a#x AND y = 2", DbType::MySQL, true},
        {"%24%24OR%24%24", "SELECT * FROM t WHERE a = $$$$OR$$$$", DbType::Postgres, true},
        {"%24%24OR%24%24", "SELECT * FROM t WHERE a = $$$$OR$$$$", DbType::Unknown, true},
        // Inside a string literal the operators are text; other dialects keep the first reading.
        {"id%7C%7C1", "SELECT * FROM users WHERE id = 'id||1'", DbType::MySQL, false},
        {"%24%24OR%24%24", "SELECT * FROM t WHERE a = '$$$$OR$$$$'", DbType::Postgres, false},
        {"id%7C%7C1", "SELECT * FROM users WHERE id = id||1", DbType::Sqlite, false},
        {"%24%24OR%24%24", "SELECT * FROM t WHERE a = $$$$OR$$$$", DbType::MySQL, false},
    };
    for (const Case& c : cases) {
        Reading reading;
        read_target("/p?v=" + std::string(c.value), reading);
        const sinks::ValueIndex index(reading);
        const auto hit = sinks::check_sql(index, c.query, c.db);
        EXPECT_EQ(hit.has_value(), c.breaks_out) << c.query << " " << static_cast<int>(c.db);
        // The single check of the same span answers as it always has: no break-out.
        const std::string_view text = reading.values.back().text;
        // Takes the last value read as the one of v. The assertion below stops the test before
        // npos could be passed on as an offset.
        const std::size_t at = c.query.rfind(text);
        ASSERT_NE(at, std::string_view::npos) << c.query;
        EXPECT_FALSE(sqli::check_sql_query(c.query, at, text.size(), c.db).has_value()) << c.query;
    }
}

}  // namespace

namespace {

namespace xss = vorelin::evaluation::rules::reflected_xss::html_sink;

// The request's HTML check against the single check of every span of every value that can change
// markup: the break-out that starts first, with the same indexes; values without any of the
// characters that change markup are not looked for.
TEST(RequestSinks, HtmlCheckAgreesWithTheSingleCheckOfEverySpan) {
    Reading reading;
    // Decoded, c is ab and g is x autofocus. Both occur in the pages below but hold no markup
    // character, so they exercise the filter.
    read_target(
        "/p?a=%22%3E%3Cb%3E&b=x%20onfocus%3Dalert(1)&c=ab&d=O%27Brien&e=%3C%2Fscript%3E&f=b%3E"
        "&g=x%20autofocus",
        reading);
    const sinks::ValueIndex index(reading, sinks::Values::Markup);
    const std::string_view pages[] = {
        "<p title=\"\"><b>\">ab</p>",
        "<input value=x onfocus=alert(1)><p>O'Brien</p>",
        "<script>var n = 'O'Brien';</script>",
        "<script>var n = \"O'Brien\";</script><p></script></p>",
        "<p>ab b> O'Brien</p><input value=x autofocus>",
        "<p>\xC3\xA9\"><b></p>",
    };
    for (std::string_view page : pages) {
        std::optional<sinks::SinkHit> expected;
        for (std::size_t v = 0; v < reading.values.size(); ++v) {
            const std::string_view text = reading.values[v].text;
            // Must select the same values as the Markup index above, otherwise the oracle could
            // expect hits on values the index leaves out.
            if (text.size() < 2 || text.find_first_of("<>\"'`:&=(") == std::string_view::npos) {
                continue;
            }
            for (std::size_t at = page.find(text); at != std::string_view::npos;
                 at = page.find(text, at + 1)) {
                // find works in bytes while the single HTML check takes character positions. In
                // the last page é is two bytes, so value a at byte 5 becomes start 4, and its
                // length is the difference of two converted offsets, 9 - 4 = 5.
                const auto chars = [&](std::size_t b) { return xss::chars_before(page, b); };
                const auto b = xss::check_html(
                    page, static_cast<std::uint32_t>(chars(at)),
                    static_cast<std::uint32_t>(chars(at + text.size()) - chars(at)));
                // Same ranking as in the SQL test: earliest start, then the longer reach.
                if (b && (!expected || b->start_index < expected->start_index ||
                          (b->start_index == expected->start_index &&
                           b->end_index > expected->end_index))) {
                    expected =
                        sinks::SinkHit{static_cast<std::uint32_t>(v), b->start_index, b->end_index,
                                       b->boundary_overrun_index, b->input_boundary_index};
                }
            }
        }
        const auto hit = sinks::check_html(index, page);
        ASSERT_EQ(hit.has_value(), expected.has_value()) << page;
        if (hit) {
            EXPECT_EQ(reading.values[hit->value_index].text,
                      reading.values[expected->value_index].text)
                << page;
            EXPECT_EQ(hit->start_index, expected->start_index) << page;
            EXPECT_EQ(hit->end_index, expected->end_index) << page;
            EXPECT_EQ(hit->boundary_overrun_index, expected->boundary_overrun_index) << page;
            EXPECT_EQ(hit->input_boundary_index, expected->input_boundary_index) << page;
        }
    }
}

}  // namespace
