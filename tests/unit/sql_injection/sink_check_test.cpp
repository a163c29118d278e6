#include "core/evaluation/rules/sql_injection/sink_check.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vorelin::evaluation::rules::sql_injection;
using tokenizer::DbType;

TEST(SqlSinkCheck, FindBreakoutWalk) {
    const std::vector<std::uint64_t> b{0, 6, 7, 9, 13, 20};
    // The first boundary strictly inside the span, with the one recorded before it.
    EXPECT_EQ(find_breakout(b, 7, 14), (SinkBreakout{7, 14, 9, 7}));
    EXPECT_EQ(find_breakout(b, 8, 10), (SinkBreakout{8, 10, 9, 7}));
    // Boundaries at the start or the end of the span do not count.
    EXPECT_EQ(find_breakout(b, 9, 13), std::nullopt);
    EXPECT_EQ(find_breakout(b, 7, 7), std::nullopt);
    // Before the first boundary there is no previous one: 0.
    EXPECT_EQ(find_breakout({5, 8}, 2, 7), (SinkBreakout{2, 7, 5, 0}));
    EXPECT_EQ(find_breakout({}, 0, 100), std::nullopt);
    EXPECT_EQ(find_breakout(b, 100, 200), std::nullopt);
}

TEST(SqlSinkCheck, Describe) {
    EXPECT_EQ(describe(std::nullopt), "None");
    EXPECT_EQ(describe(SinkBreakout{34, 48, 38, 33}),
              "Some(SqliSinkResult { start_index: 34, end_index: 48, boundary_overrun_index: 38, "
              "input_boundary_index: 33 })");
}

TEST(SqlSinkCheck, DebugLine) {
    EXPECT_EQ(check_line(SinkBreakout{1, 4, 2, 0}, 1, 3, DbType::MySQL, "a b'c"),
              "check_sql_query - result: Some(SqliSinkResult { start_index: 1, end_index: 4, "
              "boundary_overrun_index: 2, input_boundary_index: 0 }). input_index: 1. "
              "input_len: 3. db_type: MySQL. sql: a b'c");
    EXPECT_EQ(check_line(std::nullopt, 0, 0, DbType::Unknown, "x"),
              "check_sql_query - result: None. input_index: 0. input_len: 0. db_type: Unknown. "
              "sql: x");
    // The query carries request data: like every input text in the log it is cut.
    const std::string long_query(300, 'q');
    EXPECT_EQ(check_line(std::nullopt, 0, 0, DbType::Unknown, long_query),
              "check_sql_query - result: None. input_index: 0. input_len: 0. db_type: Unknown. "
              "sql: " +
                  std::string(128, 'q'));
}

TEST(SqlSinkCheck, QueryWithTautologyBreaksOut) {
    const std::string query = "SELECT * FROM users WHERE name = 'bob' OR '1'='1'";
    ASSERT_EQ(query.size(), 49u);
    EXPECT_EQ(check_sql_query(query, 34, 14, DbType::Unknown), (SinkBreakout{34, 48, 38, 33}));
    EXPECT_EQ(check_sql_query(query, 34, 3, DbType::Unknown), std::nullopt);
    EXPECT_EQ(check_sql_query(query, 34, 0, DbType::Unknown), std::nullopt);
    EXPECT_EQ(check_sql_query(query, 49, 10, DbType::Unknown), std::nullopt);
    // No wrap-around in 32 bits.
    EXPECT_EQ(check_sql_query(query, 4294967295u, 4294967295u, DbType::Unknown), std::nullopt);
    EXPECT_EQ(check_sql_query(query, 0, 4294967295u, DbType::Unknown),
              (SinkBreakout{0, 4294967295ull, 6, 0}));
}

}  // namespace
