// check_html_injection_query and check_request_html_query through the header, as a host calls
// them before a text/html response leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/last_error.hpp"
#include "tessaryn_c.h"

namespace {

struct Indexes {
    uint64_t start, end, overrun, boundary;
    bool operator==(const Indexes&) const = default;
};

std::optional<Indexes> html(uint32_t index, uint32_t len, const std::string& page) {
    HtmlSinkResult* out = nullptr;
    EXPECT_EQ(check_html_injection_query(index, len, page.c_str(), &out), 0) << page;
    if (out == nullptr) return std::nullopt;
    const Indexes got{out->start_index, out->end_index, out->boundary_overrun_index,
                      out->input_boundary_index};
    EXPECT_EQ(free_check_query_sink_result(out), 0);
    return got;
}

// A request whose query carries the values, kept for the sink checks of its page.
class Evaluated {
public:
    explicit Evaluated(const std::string& target) : target_(target) {
        const TessarynRequestParts parts{
            "GET", 3, target_.data(), target_.size(), nullptr, 0, nullptr, 0, -1};
        EXPECT_EQ(evaluate_request(&parts, nullptr, &handle_, &result_), 0);
    }
    ~Evaluated() { free_request(handle_); }
    Evaluated(const Evaluated&) = delete;
    Evaluated& operator=(const Evaluated&) = delete;
    const TessarynRequest* handle() const { return handle_; }

private:
    std::string target_;
    TessarynRequest* handle_ = nullptr;
    const TessarynRequestResult* result_ = nullptr;
};

struct Hit {
    Indexes at;
    std::string label;
    uint64_t input_type;
    bool operator==(const Hit&) const = default;
};

std::optional<Hit> request_html(const Evaluated& e, const std::string& page) {
    TessarynRequestSinkResult* out = nullptr;
    EXPECT_EQ(check_request_html_query(e.handle(), page.c_str(), &out), 0) << page;
    if (out == nullptr) return std::nullopt;
    EXPECT_EQ(out->label[out->label_len], '\0');
    Hit hit{
        {out->start_index, out->end_index, out->boundary_overrun_index, out->input_boundary_index},
        std::string(out->label, out->label_len),
        out->input_type};
    EXPECT_EQ(free_check_query_sink_result(out), 0);
    return hit;
}

TEST(HtmlSinkCheck, RecordsAndFailures) {
    const std::string page = "<p>Hello <b>x</b> and <a href=\"javascript&#58;alert(1)\">x</a></p>";
    EXPECT_EQ(html(9, 8, page), (Indexes{9, 17, 10, 9}));
    EXPECT_EQ(html(31, 23, page), (Indexes{31, 54, 46, 31}));
    EXPECT_EQ(html(3, 5, page), std::nullopt);  // "Hello" stays text
    EXPECT_EQ(html(9, 0, page), std::nullopt);
    EXPECT_EQ(html(500, 3, page), std::nullopt);

    HtmlSinkResult* untouched = reinterpret_cast<HtmlSinkResult*>(uintptr_t{0x20});
    HtmlSinkResult* out = untouched;
    take_error();
    EXPECT_EQ(check_html_injection_query(0, 1, nullptr, &out), -1);
    EXPECT_EQ(take_error(), "html was null");
    EXPECT_EQ(check_html_injection_query(0, 1, "<p>\xff</p>", &out), -1);
    EXPECT_EQ(take_error().rfind("Failed to convert html string: ", 0), 0u);
    EXPECT_EQ(check_html_injection_query(0, 1, "<p>", nullptr), -1);
    EXPECT_FALSE(take_error().empty());
    EXPECT_EQ(out, untouched);
}

TEST(RequestHtmlCheck, FindsTheValueThatBreaksOutWithItsLabel) {
    Evaluated e(
        "/search?q=%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E&page=2&sort=name%27%20"
        "onmouseover%3D%27alert(1)&ok=a%3Cb");
    // The first break-out of the page: the sort value closing its quoted attribute.
    const std::string page =
        "<p>Page 2</p><a title='sort: name' onmouseover='alert(1)'>x</a>"
        "<p>You searched for <img src=x onerror=alert(1)></p>";
    const auto hit = request_html(e, page);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->label, "query sort");
    EXPECT_EQ(hit->input_type, static_cast<uint64_t>(TESSARYN_INPUT_PARAMETER_VALUE));
    // The same answer as the single check of that span.
    EXPECT_EQ(hit->at, html(static_cast<uint32_t>(hit->at.start),
                            static_cast<uint32_t>(hit->at.end - hit->at.start), page));

    // Escaped, the values do not occur in the page as received: nothing to report.
    const std::string escaped =
        "<p>You searched for &lt;img src=x onerror=alert(1)&gt;</p>"
        "<a title='sort: name&#x27; onmouseover=&#x27;alert(1)'>x</a>";
    EXPECT_EQ(request_html(e, escaped), std::nullopt);
    // "a<b" in text opens a tag named b.
    const auto tag = request_html(e, "<p>a<b</p>");
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(tag->label, "query ok");
}

// Values that change a page without a bracket or a quote: an unquoted value's blank and "=", a
// scheme written with a reference, an event handler's code. The request's check looks for them;
// a value with none of < > " ' ` : & = ( is not looked for at all.
TEST(RequestHtmlCheck, ValuesWithoutBracketsOrQuotes) {
    Evaluated e(
        "/p?a=x%20onfocus%3Dalert(1)%20autofocus&u=javascript%26%2358%3Balert(1)&h=alert(1)"
        "&w=x%20autofocus");
    struct Case {
        std::string page;
        const char* label;  // null: no break-out
    };
    const Case cases[] = {
        {"<input value=x onfocus=alert(1) autofocus>", "query a"},
        {"<a href=\"javascript&#58;alert(1)\">x</a>", "query u"},
        {"<div onclick=\"alert(1)\">x</div>", "query h"},
        {"<p>alert(1) and javascript&#58;alert(1)</p>", nullptr},
        // The single check sees the attribute this value adds; the request's check does not look.
        {"<input value=x autofocus>", nullptr},
    };
    for (const Case& c : cases) {
        const auto hit = request_html(e, c.page);
        ASSERT_EQ(hit.has_value(), c.label != nullptr) << c.page;
        if (hit) {
            EXPECT_EQ(hit->label, c.label) << c.page;
        }
    }
    EXPECT_TRUE(html(13, 11, "<input value=x autofocus>").has_value());
}

TEST(RequestHtmlCheck, PositionsCountCharactersAndThreadsShareTheIndex) {
    Evaluated e("/p?q=%22%3E%3Cb%3E");
    const std::string page = "<p title=\"\xC3\xA9\xF0\x9F\x98\x80\"><b>\">x</p>";
    const auto hit = request_html(e, page);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->at, (Indexes{12, 17, 13, 12}));  // "é" and the emoji are one character each

    std::vector<std::thread> threads;
    std::vector<std::optional<Hit>> hits(4);
    Evaluated fresh("/p?q=%22%3E%3Cb%3E");
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] { hits[t] = request_html(fresh, page); });
    for (auto& t : threads) t.join();
    for (const auto& h : hits) EXPECT_EQ(h, hit);

    TessarynRequestSinkResult* out = nullptr;
    take_error();
    EXPECT_EQ(check_request_html_query(nullptr, "<p>", &out), -1);
    EXPECT_EQ(check_request_html_query(e.handle(), nullptr, &out), -1);
    EXPECT_EQ(take_error(), "html was null");
    EXPECT_EQ(check_request_html_query(e.handle(), "\xff", &out), -1);
    EXPECT_EQ(check_request_html_query(e.handle(), "<p>", nullptr), -1);
    take_error();
    EXPECT_EQ(out, nullptr);
}

// Pages an application renders with Jinja2's autoescaping: attack values in text, in quoted
// attributes, in textarea and title, in comments and in script strings stay where they were put.
// The escaped value's span through the single check, and the raw value through a request.
TEST(HtmlSinkCheck, AutoescapedTemplatesGiveNoFinding) {
    const std::string cmd = std::string("/usr/bin/python3 ") + TESSARYN_SOURCE_DIR +
                            "/tests/abi/fixtures/render_jinja2.py 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "Jinja2 is not installed";
    ASSERT_EQ(status, 0);

    size_t pos = 0;
    int pages = 0;
    while (pos < output.size()) {
        unsigned index = 0, len = 0;
        size_t page_bytes = 0, value_bytes = 0;
        const size_t eol = output.find('\n', pos);
        ASSERT_NE(eol, std::string::npos);
        ASSERT_EQ(std::sscanf(output.c_str() + pos, "%u %u %zu %zu", &index, &len, &page_bytes,
                              &value_bytes),
                  4);
        const std::string page = output.substr(eol + 1, page_bytes);
        const std::string value = output.substr(eol + 1 + page_bytes + 1, value_bytes);
        pos = eol + 1 + page_bytes + 1 + value_bytes + 1;
        ++pages;

        EXPECT_EQ(html(index, len, page), std::nullopt) << page;
        std::string target = "/p?name=";
        for (const unsigned char c : value) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            target += hex;
        }
        Evaluated e(target);
        EXPECT_EQ(request_html(e, page), std::nullopt) << page;
        // The same value written into text without escaping breaks out, when it opens markup.
        const std::string raw = "<p>" + value + "</p>";
        if (value.find('<') != std::string::npos && value.find("<3") == std::string::npos) {
            EXPECT_TRUE(request_html(e, raw).has_value()) << raw;
        }
    }
    EXPECT_GT(pages, 100);
}

}  // namespace
