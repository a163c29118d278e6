// evaluate_request and the request's sink checks, through the header as a host calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/last_error.hpp"
#include "tessaryn_c.h"

namespace {

// Describes a request in plain strings, evaluates it once in the constructor of Evaluated, and
// then either reads the findings or hands the same handle to the SQL and command checks. The
// helpers sql and cmd pass their status and record through take, which copies the record into a
// Hit and frees it, so the tests compare plain values and own no library memory. One Evaluated can
// serve many checks, also from several threads, but has to outlive them.
struct Request {
    std::string method = "GET";
    std::string target = "/";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct Found {
    std::string label;
    int64_t rule;
    uint64_t input_type;
    double score;
    std::string value;
    bool operator==(const Found&) const = default;
};

// A handle that frees itself.
class Evaluated {
public:
    explicit Evaluated(const Request& r, const TessarynRequestOptions* options = nullptr) {
        // The binding is by reference, so the pointers go to the strings inside r. Binding copies
        // would leave them dangling after each turn of the loop. r itself must live until
        // evaluate_request returns.
        for (const auto& [n, v] : r.headers)
            headers_.push_back({n.data(), n.size(), v.data(), v.size()});
        const TessarynRequestParts parts{r.method.data(), r.method.size(), r.target.data(),
                                         r.target.size(), headers_.data(), headers_.size(),
                                         r.body.data(),   r.body.size(),   -1};
        status_ = evaluate_request(&parts, options, &handle_, &result_);
    }
    // Also runs after a failed evaluation: handle_ is then still null, and free_request returns 0
    // for null.
    ~Evaluated() { EXPECT_EQ(free_request(handle_), 0); }
    // A copy would free the same handle a second time.
    Evaluated(const Evaluated&) = delete;
    Evaluated& operator=(const Evaluated&) = delete;

    int32_t status() const { return status_; }
    // Dereferences without a check, so call it after status() has given 0.
    const TessarynRequestResult& result() const { return *result_; }
    const TessarynRequest* handle() const { return handle_; }
    std::vector<Found> findings() const {
        std::vector<Found> out;
        for (uint64_t i = 0; i < result_->finding_count; ++i) {
            const auto& f = result_->findings[i];
            // The label has both a length and a closing zero, and the two must agree. The value is
            // copied by its length alone.
            EXPECT_EQ(f.label[f.label_len], '\0');
            out.push_back({std::string(f.label, f.label_len), f.verdict.rule_type,
                           f.verdict.input_type, f.verdict.score,
                           std::string(f.value, f.value_len)});
        }
        return out;
    }
    // Compares label and rule; score, input type and value play no part.
    bool found(const std::string& label, int64_t rule) const {
        for (const Found& f : findings()) {
            if (f.label == label && f.rule == rule) return true;
        }
        return false;
    }

private:
    std::vector<TessarynHeader> headers_;
    TessarynRequest* handle_ = nullptr;
    const TessarynRequestResult* result_ = nullptr;
    int32_t status_ = -1;
};

struct Hit {
    uint64_t start, end, overrun, boundary, value_index, input_type;
    std::string label;
    bool operator==(const Hit&) const = default;
};

// Status 0 with a null record means no break-out, which becomes nullopt. The label is copied
// before the record is freed, because it points to memory the check handed out.
std::optional<Hit> take(int32_t status, TessarynRequestSinkResult* out) {
    EXPECT_EQ(status, 0);
    if (out == nullptr) return std::nullopt;
    Hit hit{out->start_index,
            out->end_index,
            out->boundary_overrun_index,
            out->input_boundary_index,
            out->value_index,
            out->input_type,
            std::string(out->label, out->label_len)};
    EXPECT_EQ(free_check_query_sink_result(out), 0);
    return hit;
}

std::optional<Hit> sql(const Evaluated& e, const std::string& query, uint32_t db = 0) {
    TessarynRequestSinkResult* out = nullptr;
    // The call needs its own statement. Written as an argument of take next to out, it could run
    // after out was read, as C++ does not fix the order of arguments.
    const int32_t status = check_request_sql_query(e.handle(), db, query.c_str(), &out);
    return take(status, out);
}

std::optional<Hit> cmd(const Evaluated& e, const std::string& command) {
    TessarynRequestSinkResult* out = nullptr;
    const int32_t status = check_request_cmd_query(e.handle(), command.c_str(), &out);
    return take(status, out);
}

TEST(EvaluateRequest, FindsEachValueByItsLabel) {
    Request r;
    r.method = "POST";
    r.target = "/search?id=1%27%20UNION%20SELECT%20password%20FROM%20users--&page=2";
    r.headers = {{"Host", "app.example"},
                 {"Content-Type", "application/json"},
                 {"Cookie", "theme=dark; sid=%27%20OR%201%3D1%20--%20"}};
    r.body = R"({"user": {"e-mail": "<script>alert(1)</script>"}, "__proto__": {"x": 1}})";
    Evaluated e(r);
    ASSERT_EQ(e.status(), 0);
    EXPECT_TRUE(e.found("query id", TESSARYN_RULE_SQL_INJECTION));
    // A key with a hyphen appears in brackets and quotes in the label, while __proto__ below keeps
    // the dot form.
    EXPECT_TRUE(e.found("json $.user[\"e-mail\"]", TESSARYN_RULE_REFLECTED_XSS));
    EXPECT_TRUE(e.found("json key $.__proto__", TESSARYN_RULE_PROTOTYPE_POLLUTION));
    EXPECT_EQ(e.result().flags, 0u);
    EXPECT_EQ(e.result().reasons, nullptr);
    // The query's value is evaluated decoded, and the finding carries it.
    for (const Found& f : e.findings()) {
        // Without such a finding the loop would pass unnoticed; the check for "query id" above
        // rules that out.
        if (f.label == "query id") {
            EXPECT_EQ(f.value, "1' UNION SELECT password FROM users--");
        }
    }
}

TEST(EvaluateRequest, MethodTamperingIsAFindingOfItsOwn) {
    Request r;
    r.method = "FOO";
    Evaluated e(r);
    ASSERT_EQ(e.status(), 0);
    // Compares the whole list, so a second finding on this request fails the test too.
    EXPECT_EQ(e.findings(), (std::vector<Found>{{"method", TESSARYN_RULE_METHOD_TAMPERING,
                                                 TESSARYN_INPUT_METHOD, 90.0, "FOO"}}));
    TessarynRequestOptions options{};
    options.excluded_rules = TESSARYN_RULE_METHOD_TAMPERING;
    Evaluated without(r, &options);
    EXPECT_TRUE(without.findings().empty());
}

TEST(EvaluateRequest, FlagsAmbiguityAndLimits) {
    Request multipart;
    multipart.method = "POST";
    multipart.headers = {{"Content-Type", "multipart/form-data; boundary=A; boundary=B"}};
    multipart.body = "--B\r\nContent-Disposition: form-data; name=\"q\"\r\n\r\nx\r\n--B--\r\n";
    Evaluated m(multipart);
    ASSERT_EQ(m.status(), 0);
    EXPECT_EQ(m.result().flags & TESSARYN_REQUEST_AMBIGUOUS, TESSARYN_REQUEST_AMBIGUOUS);
    ASSERT_NE(m.result().reasons, nullptr);
    EXPECT_NE(std::string(m.result().reasons).find("multipart boundary given more than once"),
              std::string::npos);

    Request form;
    form.method = "POST";
    form.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // 50 parameters against a limit of 10. The path and the Content-Type header count as values as
    // well, so fewer than 10 of these are kept.
    for (int i = 0; i < 50; ++i) form.body += "a" + std::to_string(i) + "=v&";
    TessarynRequestOptions options{};
    options.max_values = 10;
    Evaluated f(form, &options);
    ASSERT_EQ(f.status(), 0);
    EXPECT_EQ(f.result().value_count, 10u);
    EXPECT_EQ(f.result().flags, static_cast<uint32_t>(TESSARYN_REQUEST_TRUNCATED));
    EXPECT_EQ(f.result().limits_hit, static_cast<uint32_t>(TESSARYN_LIMIT_VALUES));

    // Sets max_values back to 0, which does not mean a limit of no values: the next request
    // reports the body limit alone.
    options = {};
    options.max_body_bytes = 16;
    // The first four parameters with their "&" take exactly 16 bytes, so e lies wholly behind the
    // cut.
    form.body = "a=1&b=2&c=3&d=4&e=1' OR '1'='1";
    Evaluated cut(form, &options);
    EXPECT_EQ(cut.result().limits_hit, static_cast<uint32_t>(TESSARYN_LIMIT_BODY));
    EXPECT_FALSE(cut.found("form e", TESSARYN_RULE_SQL_INJECTION));
}

TEST(EvaluateRequest, BadArgumentsFailWithTheLastError) {
    TessarynRequest* handle = nullptr;
    const TessarynRequestResult* result = nullptr;
    EXPECT_EQ(evaluate_request(nullptr, nullptr, &handle, &result), -1);
    EXPECT_FALSE(take_error().empty());
    // A null pointer with length 3 is refused.
    const TessarynRequestParts parts{nullptr, 3, nullptr, 0, nullptr, 0, nullptr, 0, -1};
    EXPECT_EQ(evaluate_request(&parts, nullptr, &handle, &result), -1);
    EXPECT_EQ(take_error(), "method was null");
    const TessarynRequestParts empty{nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, -1};
    TessarynRequestOptions options{};
    options.rules_mask = 2048;
    EXPECT_EQ(evaluate_request(&empty, &options, &handle, &result), -1);
    options.rules_mask = TESSARYN_RULE_SQL_INJECTION;
    // Takes away the one rule the mask selects, leaving nothing to evaluate, and the call fails.
    options.excluded_rules = TESSARYN_RULE_SQL_INJECTION;
    EXPECT_EQ(evaluate_request(&empty, &options, &handle, &result), -1);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(free_request(nullptr), 0);
}

TEST(RequestSinkChecks, AnswerAsTheSingleChecksForTheValuesSpan) {
    Request r;
    r.target = "/login?user=bob%27%20OR%20%271%27%3D%271&host=127.0.0.1%3B%20id&page=2";
    Evaluated e(r);
    ASSERT_EQ(e.status(), 0);
    const std::string query = "SELECT * FROM users WHERE name = 'bob' OR '1'='1' AND page = 2";
    const auto hit = sql(e, query);
    ASSERT_TRUE(hit.has_value());
    SqliSinkResult* single = nullptr;
    // The value starts after the 34 characters up to and including the opening quote, and "bob' OR
    // '1'='1" is 14 long.
    ASSERT_EQ(check_sql_injection_query(34, 14, 0, query.c_str(), &single), 0);
    ASSERT_NE(single, nullptr);
    // value_index is copied from the hit itself, since the single check has none, so it is not
    // tested here.
    EXPECT_EQ(*hit, (Hit{single->start_index, single->end_index, single->boundary_overrun_index,
                         single->input_boundary_index, hit->value_index,
                         TESSARYN_INPUT_PARAMETER_VALUE, "query user"}));
    free_check_query_sink_result(single);
    EXPECT_FALSE(sql(e, "SELECT * FROM pages WHERE n = 2").has_value());  // "2" is one character
    // With its quotes doubled, the value no longer occurs in the query as it was received.
    EXPECT_FALSE(sql(e, "SELECT * FROM users WHERE name = 'bob'' OR ''1''=''1'").has_value());

    const auto shell = cmd(e, "ping -c 1 127.0.0.1; id");
    ASSERT_TRUE(shell.has_value());
    EXPECT_EQ(shell->label, "query host");
    EXPECT_EQ(shell->start, 10u);
    // "ping -c 1 " is 10 characters and the value 13, so the end index is one past the last
    // character.
    EXPECT_EQ(shell->end, 23u);
    // Quoted for both shells (single quotes are no quotes to cmd.exe).
    EXPECT_FALSE(cmd(e, "ping -c 1 \"127.0.0.1; id\"").has_value());
}

TEST(RequestSinkChecks, PositionsCountCharacters) {
    Request r;
    r.target = "/?q=x%27%20OR%201%3D1";
    Evaluated e(r);
    // The emoji takes 4 bytes and the accented letter 2, so a count in bytes would give 20 as the
    // start, not 16.
    const auto hit = sql(e, "SELECT '\xF0\x9F\x98\x80\xC3\xA9' || 'x' OR 1=1'");
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->start, 16u);  // "SELECT '", two characters, "' || '"
    EXPECT_EQ(hit->end, 25u);
}

TEST(RequestSinkChecks, ManyValuesAndThreads) {
    Request r;
    r.method = "POST";
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // "co" occurs 82 times in the query below, so comparing each of these 100,000 equal values at
    // each place would mean 8.2 million checks.
    for (int i = 0; i < 100000; ++i) r.body += "a=co&";
    r.body += "who=bob%27%20OR%20%271%27%3D%271";
    Evaluated e(r);
    ASSERT_EQ(e.status(), 0);
    std::string query = "SELECT count(*) FROM comments WHERE ";
    for (int i = 0; i < 40; ++i) query += "comment LIKE '%co%' AND ";
    query += "name = 'bob' OR '1'='1'";
    std::vector<std::thread> threads;
    std::vector<std::optional<Hit>> hits(4);
    // Each thread writes its own element of a vector already at full size, so no lock is needed. t
    // is captured by value because the loop goes on changing it. No check has used the handle
    // before, so the threads also share its first use.
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { hits[t] = sql(e, query); });
    for (auto& t : threads) t.join();
    for (const auto& hit : hits) {
        ASSERT_TRUE(hit.has_value());
        EXPECT_EQ(hit->label, "form who");
    }
    TessarynRequestSinkResult* out = nullptr;
    EXPECT_EQ(check_request_sql_query(nullptr, 0, "x", &out), -1);
    EXPECT_EQ(check_request_sql_query(e.handle(), 0, "\xff", &out), -1);
    EXPECT_EQ(check_request_cmd_query(e.handle(), nullptr, &out), -1);
    take_error();
}

}  // namespace
