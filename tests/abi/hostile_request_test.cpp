// Whole requests shaped to make the reader, the evaluation of their values and the request's
// sink checks (SQL and HTML) do the most per byte: each request four times larger costs about four
// times as much, and a request at the default body limit is read whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "tessaryn_c.h"

namespace {

// Measures whole requests on the thread's CPU clock. request_cpu_seconds builds the body, headers
// and sink texts from one Shape, then evaluates, checks and frees the request three times and
// returns the quickest pass. The first test compares that time at two sizes; the second drops the
// time and reads back the value count. A size n is scaled by each shape in its own way, so times
// compare within a shape, not between shapes.
std::string repeat(std::string_view unit, size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// Waiting and other processes do not enter this clock, but neither would work handed to another
// thread.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// An unset member tests false, and request_cpu_seconds then skips that header or check. The table
// fills members by position, so a page without a cookie needs two nullptr before it.
struct Shape {
    const char* what;
    const char* content_type;
    std::function<std::string(size_t)> body;                 // the body of size about n units
    std::function<std::string(size_t)> cookie = nullptr;     // a Cookie header, when set
    std::function<std::string(size_t)> sink_text = nullptr;  // a query checked against it
    std::function<std::string(size_t)> html_text = nullptr;  // a page checked against it
};

// The least CPU time of three readings (and sink checks) of one request.
double request_cpu_seconds(const Shape& shape, size_t n, uint64_t* values = nullptr) {
    // Built before the clock starts, and kept alive through the loop because the headers and parts
    // hold bare pointers into these strings.
    const std::string body = shape.body(n);
    const std::string cookie = shape.cookie ? shape.cookie(n) : std::string();
    const std::string sink = shape.sink_text ? shape.sink_text(n) : std::string();
    const std::string page = shape.html_text ? shape.html_text(n) : std::string();
    std::vector<TessarynHeader> headers{
        {"Content-Type", 12, shape.content_type, std::strlen(shape.content_type)}};
    // Must come before parts is filled in, since push_back can move the array that headers.data()
    // points to.
    if (!cookie.empty()) headers.push_back({"Cookie", 6, cookie.data(), cookie.size()});
    const TessarynRequestParts parts{"POST",         4,           "/",         1, headers.data(),
                                     headers.size(), body.data(), body.size(), -1};
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double start = thread_cpu_seconds();
        TessarynRequest* request = nullptr;
        const TessarynRequestResult* result = nullptr;
        EXPECT_EQ(evaluate_request(&parts, nullptr, &request, &result), 0) << shape.what;
        if (values != nullptr) *values = result->value_count;
        if (!sink.empty()) {
            TessarynRequestSinkResult* hit = nullptr;
            EXPECT_EQ(check_request_sql_query(request, 0, sink.c_str(), &hit), 0);
            free_check_query_sink_result(hit);
        }
        if (!page.empty()) {
            TessarynRequestSinkResult* hit = nullptr;
            EXPECT_EQ(check_request_html_query(request, page.c_str(), &hit), 0);
            free_check_query_sink_result(hit);
        }
        // Freeing lies inside the timed span, so a slow release counts too.
        free_request(request);
        best = std::min(best, thread_cpu_seconds() - start);
    }
    return best;
}

TEST(HostileRequest, ReaderAndSinkChecksStayLinearOnEveryShape) {
    const Shape shapes[] = {
        {"many parameters", "application/x-www-form-urlencoded",
         [](size_t n) { return repeat("a=co&", n); }},
        {"many distinct parameters", "application/x-www-form-urlencoded",
         [](size_t n) {
             std::string body;
             for (size_t i = 0; i < n; ++i)
                 body += "p" + std::to_string(i) + "=v" + std::to_string(i) + "&";
             return body;
         }},
        {"deep JSON arrays", "application/json",
         [](size_t n) { return std::string(n, '[') + std::string(n, ']'); }},
        {"deep JSON objects with long keys", "application/json",
         [](size_t n) {
             const std::string key(40, 'k');
             return repeat("{\"" + key + "\":", n / 8) + "\"v\"" + std::string(n / 8, '}');
         }},
        {"nested just within the depth limit, long keys", "application/json",
         [](size_t n) {
             // One unit nests 250 objects and is repeated n / 2000 times, 20 and then 80, so the
             // size grows while the depth stays the same. The 1 after the last comma keeps the
             // JSON valid.
             const std::string open = repeat("{\"" + std::string(200, 'k') + "\":", 250);
             return "[" + repeat(open + "\"v\"" + std::string(250, '}') + ",", n / 2000) + "1]";
         }},
        {"many multipart parts", "multipart/form-data; boundary=B",
         [](size_t n) {
             return repeat("--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nv\r\n",
                           n / 4) +
                    "--B--\r\n";
         }},
        {"delimiter look-alikes", "multipart/form-data; boundary=BBBB",
         [](size_t n) { return "--BBBB\r\n\r\n" + repeat("\r\n--BBB", n); }},
        {"long cookies", "text/plain", [](size_t) { return std::string("x"); },
         [](size_t n) { return repeat("c=\"\\047%27\"; ", n); }},
        {"a long text past many values", "application/x-www-form-urlencoded",
         [](size_t n) { return repeat("ab=ab&", n); }, nullptr,
         [](size_t n) { return "SELECT '" + repeat("ab", n) + "' OR 1=1"; }},
        {"values that nest in the text", "application/x-www-form-urlencoded",
         [](size_t n) {
             // These 398 values are prefixes of the long run of 'a' in the query, so nearly every
             // position of the run matches all of them. Their number does not depend on n; the
             // filler and the query grow.
             std::string body;
             for (size_t len = 2; len < 400; ++len) body += "v=" + std::string(len, 'a') + "&";
             return body + repeat("w=x&", n);
         },
         nullptr, [](size_t n) { return "SELECT '" + std::string(n, 'a') + "'"; }},
        {"a page reflecting one value everywhere", "application/x-www-form-urlencoded",
         [](size_t n) { return repeat("q=a%27b&", n / 8); }, nullptr, nullptr,
         [](size_t n) { return repeat("<p title=\"a'b\">a'b</p>", n); }},
        {"a page of tags, comments and script strings around values",
         "application/x-www-form-urlencoded",
         [](size_t) {
             std::string body;
             for (size_t len = 2; len < 200; ++len) body += "v=" + std::string(len, '\'') + "&";
             return body + "w=%3Cb&x=a%3D&y=%60";
         },
         nullptr, nullptr,
         [](size_t n) {
             // After the mixed markup come n quotes in a script, where the quote values above
             // match at almost every position, and n equals signs in one attribute.
             return repeat(
                        "<a b='x' c=\"y\" d=e><!-- -- --!- --><script>var s = 'a\\'b' + "
                        "`${c}` /* ' */; // '\n</script><b<b>='''",
                        n / 4) +
                    "<script>'" + std::string(n, '\'') + "</script><a b=\"" + std::string(n, '=') +
                    "\">";
         }},
    };
    constexpr size_t kSmall = 40'000;
    for (const Shape& shape : shapes) {
        const double small_s = request_cpu_seconds(shape, kSmall);
        const double large_s = request_cpu_seconds(shape, 4 * kSmall);
        // Linear work grows 4 times and quadratic work 16 times, so the factor 10 separates them.
        // With 5 ms at the small size the limit is 70 ms: linear gives 20 ms, quadratic 80 ms. The
        // added 0.02 s keeps noise on very short readings from failing the test.
        EXPECT_LT(large_s, 10 * small_s + 0.02)
            << shape.what << ": " << small_s << " s at " << kSmall << ", " << large_s << " s at "
            << 4 * kSmall;
    }
}

TEST(HostileRequest, ABodyAtTheDefaultLimitIsReadWhole) {
    // Strings of 64 bytes with their quotes and comma, up to just under 8 MiB.
    const std::string unit = "\"" + std::string(61, 'w') + "\",";
    // 8 MiB holds 131,072 units. One fewer leaves room for the 7 bytes of brackets and "end", so
    // the body is 8,388,551 bytes, 57 under the limit.
    const size_t n = (std::size_t{8} << 20) / unit.size() - 1;
    const Shape json{"8 MiB of JSON", "application/json",
                     [&](size_t k) { return "[" + repeat(unit, k) + "\"end\"]"; }};
    uint64_t values = 0;
    request_cpu_seconds(json, n, &values);
    // The strings are n units plus "end", so n + 1, and the path and header make n + 3. A body cut
    // short would lose at least "end" and lower the count.
    EXPECT_EQ(values, n + 3);  // the strings, the path and the Content-Type header
}

}  // namespace
