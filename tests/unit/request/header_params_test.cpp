// Header values with parameters: the main value, each parameter as the frameworks' readers take
// it, and `malformed` wherever a strict reader would refuse the value.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "request/header_params.hpp"

namespace {

namespace hp = vorelin::request::header_params;

struct Param {
    std::string name;
    std::string value;
    bool quoted = false;

    bool operator==(const Param&) const = default;
};

std::vector<Param> params_of(const hp::HeaderValue& v) {
    std::vector<Param> out;
    for (const hp::Parameter& p : v.parameters) out.push_back({p.name, p.value, p.quoted});
    return out;
}

TEST(HeaderParamsParse, Table) {
    struct Case {
        std::string input;
        std::string main;
        std::vector<Param> params;
        bool malformed = false;
    };
    const Case cases[] = {
        // Well formed.
        {"text/html", "text/html", {}},
        {"multipart/form-data; boundary=abc", "multipart/form-data", {{"boundary", "abc"}}},
        {"  Multipart/Form-Data\t;\tBOUNDARY=AbC  ", "multipart/form-data", {{"boundary", "AbC"}}},
        {"form-data; name=\"a b\"", "form-data", {{"name", "a b", true}}},
        {"a/b; c=\"\"", "a/b", {{"c", "", true}}},
        // A ';' inside quotes does not split; one after the closing quote does.
        {"multipart/form-data; boundary=\"x;y=z\"; charset=utf-8",
         "multipart/form-data",
         {{"boundary", "x;y=z", true}, {"charset", "utf-8"}}},
        // Names are whole: `xboundary` is not `boundary`.
        {"multipart/form-data; xboundary=1; boundary=2; boundaryx=3",
         "multipart/form-data",
         {{"xboundary", "1"}, {"boundary", "2"}, {"boundaryx", "3"}}},
        // Repeated parameters are all kept, in order.
        {"text/plain; charset=utf-8; CharSet=latin1",
         "text/plain",
         {{"charset", "utf-8"}, {"charset", "latin1"}}},
        // Escapes: \" and \\ are undone; a backslash before anything else stays.
        {"form-data; name=\"q\\\"uote\"", "form-data", {{"name", "q\"uote", true}}},
        {"form-data; filename=\"a\\\\b\"", "form-data", {{"filename", "a\\b", true}}},
        {"form-data; filename=\"C:\\dir\\f.txt\"",
         "form-data",
         {{"filename", "C:\\dir\\f.txt", true}}},
        {"form-data; name=\"end\\\\\"; x=1", "form-data", {{"name", "end\\", true}, {"x", "1"}}},
        // An ext-value is a token like any other here; decoding it is the caller's.
        {"attachment; filename*=UTF-8''%E2%82%AC.txt",
         "attachment",
         {{"filename*", "UTF-8''%E2%82%AC.txt"}}},
        // Raw UTF-8 inside quotes is obs-text: allowed.
        {"form-data; filename=\"\xc3\xa9t\xc3\xa9.txt\"",
         "form-data",
         {{"filename", "\xc3\xa9t\xc3\xa9.txt", true}}},
        // Empty parameters are allowed.
        {"a/b;;c=d;", "a/b", {{"c", "d"}}},
        {"a/b; ; ", "a/b", {}},

        // Malformed, read as leniently as the frameworks read.
        {"", "", {}, true},
        {"; a=b", "", {{"a", "b"}}, true},
        {"a b/c", "a b/c", {}, true},
        {"a/", "a/", {}, true},
        {"a/b; c", "a/b", {}, true},
        {"a/b; c; d=e", "a/b", {{"d", "e"}}, true},
        {"a/b; =d; e=f", "a/b", {{"e", "f"}}, true},
        {"a/b; c = d", "a/b", {{"c", "d"}}, true},
        {"a/b; c=", "a/b", {{"c", ""}}, true},
        {"a/b; c=x y; d=e", "a/b", {{"c", "x y"}, {"d", "e"}}, true},
        {"a/b; c=\xc3\xa9", "a/b", {{"c", "\xc3\xa9"}}, true},
        {"a/b; c=x\"y", "a/b", {{"c", "x\"y"}}, true},
        {"a/b; n@me=v", "a/b", {{"n@me", "v"}}, true},
        {"a/b; c=\"x\"junk; d=e", "a/b", {{"c", "x", true}, {"d", "e"}}, true},
        {"a/b; c=\"never; d=closed", "a/b", {{"c", "never; d=closed", true}}, true},
        {"a/b; c=\"ends in \\", "a/b", {{"c", "ends in \\", true}}, true},
        {std::string("a/b; c=\"x\x01y\""), "a/b", {{"c", "x\x01y", true}}, true},
    };
    for (const Case& c : cases) {
        const hp::HeaderValue v = hp::parse(c.input);
        EXPECT_EQ(v.main, c.main) << c.input;
        EXPECT_EQ(params_of(v), c.params) << c.input;
        EXPECT_EQ(v.malformed, c.malformed) << c.input;
    }
}

TEST(HeaderParamsValuesOf, EveryValueOfTheExactNameInOrder) {
    const hp::HeaderValue v =
        hp::parse("multipart/form-data; boundary=one; xboundary=no; Boundary=\"two\"; b=no");
    EXPECT_EQ(hp::values_of(v, "boundary"), (std::vector<std::string_view>{"one", "two"}));
    EXPECT_TRUE(hp::values_of(v, "charset").empty());
    EXPECT_TRUE(hp::values_of(hp::parse("text/plain"), "boundary").empty());
}

// Hostile values: long runs of the bytes the reader branches on stay linear and never fail.
TEST(HeaderParamsParse, HostileValuesAreReadWhole) {
    const std::string semicolons = "a/b" + std::string(1 << 20, ';');
    EXPECT_FALSE(hp::parse(semicolons).malformed);
    EXPECT_TRUE(hp::parse(semicolons).parameters.empty());

    const std::string quote = "a/b; c=\"" + std::string(1 << 20, '\\');
    const hp::HeaderValue q = hp::parse(quote);
    ASSERT_EQ(q.parameters.size(), 1u);
    EXPECT_EQ(q.parameters[0].value.size(), std::size_t{1} << 19);  // pairs of `\\` undone
    EXPECT_TRUE(q.malformed);

    std::string many = "a/b";
    for (int i = 0; i < 50000; ++i) many += "; n=\"v;\"";
    const hp::HeaderValue m = hp::parse(many);
    EXPECT_EQ(m.parameters.size(), 50000u);
    EXPECT_FALSE(m.malformed);
}

}  // namespace
