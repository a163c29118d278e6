// multipart/form-data bodies: the fields read the way the frameworks' readers take them, and the
// reasons two readers could see different fields, each named once.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "request/multipart.hpp"

namespace {

namespace mp = vorelin::request::multipart;

// These texts are compared with `Reading::problems` byte for byte, so a reworded reason in the
// reader fails the tests until the same wording is set here. The tables hold them as views, which
// is fine because string literals live as long as the program.
constexpr std::string_view PREAMBLE_CLOSE = "multipart preamble holds the closing delimiter";
constexpr std::string_view ENDS_EARLY = "multipart body ends before its closing delimiter";
constexpr std::string_view EPILOGUE = "multipart epilogue holds a delimiter line";
constexpr std::string_view NO_NAME = "multipart part without Content-Disposition name";
constexpr std::string_view NEVER_END = "multipart part headers never end";
constexpr std::string_view RUN_INTO = "multipart part headers run into the next delimiter";
constexpr std::string_view MID_LINE = "multipart first delimiter is not at a line start";
constexpr std::string_view BARE_CR = "multipart delimiter follows a bare CR";
constexpr std::string_view OTHER_TEXT = "multipart boundary line holds other text";
constexpr std::string_view NO_COLON = "multipart part header line has no colon";
constexpr std::string_view TWO_CD = "multipart part has two Content-Disposition headers";
constexpr std::string_view NOT_FORM_DATA = "multipart part disposition is not form-data";
constexpr std::string_view CD_MALFORMED = "multipart part Content-Disposition is malformed";
constexpr std::string_view TWO_NAMES = "multipart part has two different names";
constexpr std::string_view TWO_FILE_NAMES = "multipart part has two different file names";
constexpr std::string_view PIECES = "multipart part has a parameter in numbered pieces";
constexpr std::string_view BOUNDARY_LINE_BREAK = "multipart boundary holds a line break";

// One field as a table states it. It owns its strings, so it does not depend on the body it is
// compared with. A part without a name is written as an empty `name`, while a missing file name is
// `nullopt`.
struct Expected {
    std::string name;
    std::optional<std::string> file_name;
    std::string content;

    // Compares all three members, so a part with `filename=""` (an empty string) does not equal a
    // part that has no file name at all (`nullopt`).
    bool operator==(const Expected&) const = default;
};

// gtest finds this by argument-dependent lookup when it prints a failed comparison, so it has to
// stay in the same namespace as `Expected`. A file name is printed in quotes and a missing one as
// a bare none, which keeps a file really called "none" distinguishable.
std::ostream& operator<<(std::ostream& os, const Expected& e) {
    os << "{" << e.name << ", " << (e.file_name ? "\"" + *e.file_name + "\"" : "none") << ", \""
       << e.content << "\"}";
    return os;
}

// Puts a CR before each LF without looking at what precedes it: "a\nb" becomes "a\r\nb", but
// "a\r\nb" would become "a\r\r\nb". The input must therefore be written with bare LF line ends; a
// lone CR passes through unchanged.
std::string crlf(std::string_view lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// Copies the contents out of the body, which gives values that `EXPECT_EQ` can compare and print.
// The order of the fields is kept, so the tests check the order of the parts too.
std::vector<Expected> fields_of(const mp::Reading& r) {
    std::vector<Expected> out;
    for (const mp::Field& f : r.fields)
        out.push_back({f.name, f.file_name, std::string(f.content)});
    return out;
}

// Every content is a view into the body itself.
bool contents_inside(const mp::Reading& r, std::string_view body) {
    for (const mp::Field& f : r.fields) {
        // An empty view has no bytes to place, and its pointer need not point into the body, so
        // only views with content are checked.
        if (f.content.empty()) continue;
        // The end of a content may equal the end of the body, as it does when a body stops inside
        // a part; only going past it is an error.
        if (f.content.data() < body.data() ||
            f.content.data() + f.content.size() > body.data() + body.size()) {
            return false;
        }
    }
    return true;
}

// Builds one whole header line with its own LF. In the tables the "\n" that follows a `cd(...)` is
// thus the empty line that ends the headers: `cd("name=a") + "\n1\n"` is a header, an empty line
// and the content line "1".
std::string cd(std::string_view params) {
    return "Content-Disposition: form-data; " + std::string(params) + "\n";
}

// The tables fill this by position, so the order of the members matters: a case that sets
// `boundary` must also spell out `problems`, `both_line_ends` and `complete`. A case that leaves
// `problems` out demands that the reader reports none.
struct Case {
    std::string label;
    std::string body;  // written with LF line ends
    std::vector<Expected> fields;
    std::vector<std::string_view> problems = {};
    // Read as written and again with every LF turned into CRLF (contents alike), unless the
    // case depends on its exact line ends.
    bool both_line_ends = true;
    bool complete = true;
    std::string boundary = "B";
};

// Runs one case through the reader and compares fields, reasons, the cut flag and the place of the
// contents. The bodies stay alive in `variants` while their reading is checked, which the views in
// `mp::Reading` need.
void check(const Case& c) {
    std::vector<std::pair<std::string, std::vector<Expected>>> variants = {{c.body, c.fields}};
    if (c.both_line_ends) {
        std::vector<Expected> converted = c.fields;
        // Line ends inside a content are bytes of the body, so they change along with it: "line
        // one\nline two" is expected as "line one\r\nline two". Names and file names stay as they
        // are, since no table expects a line end in them.
        for (Expected& e : converted) e.content = crlf(e.content);
        variants.push_back({crlf(c.body), converted});
    }
    for (const auto& [body, fields] : variants) {
        // The limit of 100 lies well above the number of parts in any table, so `fields_cut` must
        // stay false below.
        const mp::Reading r = mp::read(body, c.boundary, c.complete, 100);
        // The label is chosen by address: the loop binds references to the pairs inside
        // `variants`, so only the first pair's body has the address of `front().first`. Looping
        // over copies would label both runs as CRLF.
        const std::string where =
            c.label + (&body == &variants.front().first ? " (LF)" : " (CRLF)");
        EXPECT_EQ(fields_of(r), fields) << where;
        // Comparing whole vectors checks the order and the count of the reasons, not only that
        // each one is present.
        EXPECT_EQ(std::vector<std::string>(c.problems.begin(), c.problems.end()), r.problems)
            << where;
        EXPECT_FALSE(r.fields_cut) << where;
        EXPECT_TRUE(contents_inside(r, body)) << where;
    }
}

TEST(MultipartRead, OrdinaryBodies) {
    // The line end before a delimiter belongs to the delimiter, not to the content. In the case
    // with four LFs after the `name=b` header, the first ends the headers, the last goes to
    // `--B--`, and "\n\n" remains as content. In the case with escapes, the body holds
    // `C:\dir\a\\b.txt`: the doubled backslash becomes one, while a backslash before an ordinary
    // letter is kept.
    const Case cases[] = {
        {"two fields",
         "--B\n" + cd("name=\"a\"") + "\n1\n--B\n" + cd("name=\"b\"") + "\ntwo\n--B--\n",
         {{"a", {}, "1"}, {"b", {}, "two"}}},
        {"a file with its own headers",
         "--B\n" + cd("name=\"up\"; filename=\"x.txt\"") +
             "Content-Type: text/plain\n\nline one\nline two\n--B--",
         {{"up", "x.txt", "line one\nline two"}}},
        {"preamble and epilogue text are nobody's",
         "This is a preamble.\n--B\n" + cd("name=a") + "\nv\n--B--\nand an epilogue\n",
         {{"a", {}, "v"}}},
        {"transport padding after delimiters",
         "--B \t\n" + cd("name=a") + "\n1\n--B  \n" + cd("name=b") + "\n2\n--B-- \n",
         {{"a", {}, "1"}, {"b", {}, "2"}}},
        {"an empty form is only the closing delimiter", "--B--\n", {}},
        {"empty content and content that is line ends",
         "--B\n" + cd("name=a") + "\n\n--B\n" + cd("name=b") + "\n\n\n\n--B--\n",
         {{"a", {}, ""}, {"b", {}, "\n\n"}}},
        {"the boundary mid-line is content",
         "--B\n" + cd("name=a") + "\nx--B--y\nz --B\n--B--\n",
         {{"a", {}, "x--B--y\nz --B"}}},
        {"header names in any case, a folded Content-Disposition",
         "--B\ncontent-DISPOSITION:form-data;\n\tname=\"folded\"\n\nv\n--B--\n",
         {{"folded", {}, "v"}}},
        {"names and file names with quotes and escapes",
         "--B\n" + cd("name=\"q\\\"uote\"; filename=\"C:\\dir\\a\\\\b.txt\"") + "\nv\n--B--\n",
         {{"q\"uote", "C:\\dir\\a\\b.txt", "v"}}},
        {"an empty file name is still a file name",
         "--B\n" + cd("name=\"f\"; filename=\"\"") +
             "Content-Type: application/octet-stream\n\n\n--B--\n",
         {{"f", "", ""}}},
        {"filename* decoded from UTF-8",
         "--B\n" + cd("name=f; filename*=UTF-8''%E2%82%AC%20rates.txt") + "\nv\n--B--\n",
         {{"f", "\xe2\x82\xac rates.txt", "v"}}},
        {"filename* in Latin-1 becomes UTF-8",
         "--B\n" + cd("name=f; filename*=iso-8859-1'fr'%E9t%E9.txt") + "\nv\n--B--\n",
         {{"f", "\xc3\xa9t\xc3\xa9.txt", "v"}}},
        {"filename and filename* that agree",
         "--B\n" + cd("name=f; filename=\"a.txt\"; filename*=utf-8''a.txt") + "\nv\n--B--\n",
         {{"f", "a.txt", "v"}}},
        {"a Chrome-style boundary",
         "------WebKitFormBoundary7MA4YWxkTrZu0gW\n" + cd("name=\"k\"") +
             "\nv\n------WebKitFormBoundary7MA4YWxkTrZu0gW--\n",
         {{"k", {}, "v"}},
         {},
         true,
         true,
         "----WebKitFormBoundary7MA4YWxkTrZu0gW"},
        {"a boundary using every special character",
         "--x y'()+_,-./:=?\n" + cd("name=k") + "\nv\n--x y'()+_,-./:=?--\n",
         {{"k", {}, "v"}},
         {},
         true,
         true,
         "x y'()+_,-./:=?"},
    };
    for (const Case& c : cases) check(c);
}

// Line ends mixed inside one body: CRLF headers, a bare-LF delimiter, a CR that is content.
TEST(MultipartRead, MixedLineEnds) {
    // `both_line_ends` is false for these, because `crlf` would add a second CR to the line ends
    // that have one. Only the line end directly before the delimiter is taken off: "v\r\nw\n--B--"
    // gives "v\r\nw", and "v\r\n\r\n--B--" keeps one CRLF and gives "v\r\n".
    const Case cases[] = {
        {"CRLF part, LF delimiter",
         "--B\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\nw\n--B--\r\n",
         {{"a", {}, "v\r\nw"}},
         {},
         false},
        {"LF headers, CRLF content",
         "--B\nContent-Disposition: form-data; name=a\n\nv\r\n\r\n--B--",
         {{"a", {}, "v\r\n"}},
         {},
         false},
        {"a lone CR in content is content",
         "--B\r\nContent-Disposition: form-data; name=a\r\n\r\nx\ry\r\n--B--\r\n",
         {{"a", {}, "x\ry"}},
         {},
         false},
    };
    for (const Case& c : cases) check(c);
}

// Bodies that two readers can honestly take differently: each is read as the most lenient reader
// reads it, and the reason is named.
TEST(MultipartRead, AmbiguousBodies) {
    // A reason does not stop the reading, so each case states both. Two examples: the pieces
    // `../../` and `et%63%2Fpasswd` are joined, the second one percent-decoded, to
    // `../../etc/passwd`. When no empty line comes before the next delimiter, the header lines
    // become the content, yet the name is still taken from them. In the last case the third part
    // has no name either, but NO_NAME was already given for the first.
    const Case cases[] = {
        {"closing delimiter in the preamble, parts after it",
         "--B--\n--B\n" + cd("name=a") + "\n1\n--B--\n",
         {{"a", {}, "1"}},
         {PREAMBLE_CLOSE}},
        {"closing delimiter mid-line in the preamble",
         "junk--B--\n--B\n" + cd("name=a") + "\n1\n--B--\n",
         {{"a", {}, "1"}},
         {PREAMBLE_CLOSE}},
        {"first delimiter in the middle of a line",
         "junk--B\n" + cd("name=a") + "\n1\n--B--\n",
         {{"a", {}, "1"}},
         {MID_LINE}},
        // Candidates overlap: `--a-` at 0 is followed by `-a-`, the one at 3 by a line end.
        {"first delimiter overlapping a candidate",
         "--a--a-\n" + cd("name=k") + "\nv\n--a---\n",
         {{"k", {}, "v"}},
         {MID_LINE},
         true,
         true,
         "a-"},
        {"a delimiter line in the epilogue, and the part after it",
         "--B\n" + cd("name=a") + "\n1\n--B--\nepilogue\n--B\n" + cd("name=hidden") +
             "\n2\n--B--\n",
         {{"a", {}, "1"}, {"hidden", {}, "2"}},
         {EPILOGUE}},
        {"another closing delimiter in the epilogue is harmless",
         "--B\n" + cd("name=a") + "\n1\n--B--\n--B--\n",
         {{"a", {}, "1"}}},
        {"the boundary at a line start followed by other text",
         "--B\n" + cd("name=a") + "\n1\n--Bx\n2\n--B--\n",
         {{"a", {}, "1\n--Bx\n2"}},
         {OTHER_TEXT}},
        {"part without a name, and without any Content-Disposition",
         "--B\nContent-Disposition: form-data\n\n1\n--B\nContent-Type: text/plain\n\n2\n--B--\n",
         {{"", {}, "1"}, {"", {}, "2"}},
         {NO_NAME}},
        {"a part that is not form-data",
         "--B\nContent-Disposition: attachment; name=a\n\n1\n--B--\n",
         {{"a", {}, "1"}},
         {NOT_FORM_DATA}},
        {"two different names: the first is read",
         "--B\n" + cd("name=a; name=b") + "\n1\n--B--\n",
         {{"a", {}, "1"}},
         {TWO_NAMES}},
        {"filename and filename* that differ: filename* wins",
         "--B\n" + cd("name=f; filename=\"x.txt\"; filename*=UTF-8''%E2%82%AC.txt") +
             "\nv\n--B--\n",
         {{"f", "\xe2\x82\xac.txt", "v"}},
         {TWO_FILE_NAMES}},
        {"filename* after filename: still wins",
         "--B\n" + cd("name=f; filename*=UTF-8''..%2F..%2Fx; filename=\"x\"") + "\nv\n--B--\n",
         {{"f", "../../x", "v"}},
         {TWO_FILE_NAMES}},
        {"a file name in numbered pieces",
         "--B\n" + cd("name=f; filename*0=\"../../\"; filename*1*=et%63%2Fpasswd") + "\nv\n--B--\n",
         {{"f", "../../etc/passwd", "v"}},
         {PIECES}},
        {"filename* that is no ext-value is kept as written",
         "--B\n" + cd("name=f; filename*=plain.txt") + "\nv\n--B--\n",
         {{"f", "plain.txt", "v"}},
         {CD_MALFORMED}},
        {"a malformed Content-Disposition is still read",
         "--B\n" + cd("name=\"a\"junk; filename=x y.txt") + "\nv\n--B--\n",
         {{"a", "x y.txt", "v"}},
         {CD_MALFORMED}},
        {"two Content-Disposition headers that differ: the first is read",
         "--B\n" + cd("name=a") + cd("name=b") + "\nv\n--B--\n",
         {{"a", {}, "v"}},
         {TWO_CD}},
        {"two identical Content-Disposition headers",
         "--B\n" + cd("name=a") + cd("name=a") + "\nv\n--B--\n",
         {{"a", {}, "v"}}},
        {"a header line without a colon",
         "--B\n" + cd("name=a") + "garbage\n\nv\n--B--\n",
         {{"a", {}, "v"}},
         {NO_COLON}},
        {"headers whose empty line is the delimiter's line end",
         "--B\n" + cd("name=a") + "\n--B\n" + cd("name=b") + "\n2\n--B--\n",
         {{"a", {}, ""}, {"b", {}, "2"}},
         {RUN_INTO}},
        {"headers that never end before the next delimiter: every byte read",
         "--B\n" + cd("name=a") + "Content-Type: text/plain\n--B\n" + cd("name=b") + "\n2\n--B--\n",
         {{"a", {}, "Content-Disposition: form-data; name=a\nContent-Type: text/plain"},
          {"b", {}, "2"}},
         {NEVER_END}},
        {"each reason is named once, in the order found",
         "--B\nContent-Type: x\n\n1\n--B\nno colon\n" + cd("name=a") + "\n2\n--B\n\n3\n--B--\n",
         {{"", {}, "1"}, {"a", {}, "2"}, {"", {}, "3"}},
         {NO_NAME, NO_COLON}},
    };
    for (const Case& c : cases) check(c);

    // A CR alone before a delimiter: a reader taking it for a line end splits there.
    check({"bare CR before a delimiter",
           "--B\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r--B\r\n"
           "Content-Disposition: form-data; name=b\r\n\r\n2\r\n--B--\r\n",
           {{"a", {}, "1\r--B\r\nContent-Disposition: form-data; name=b\r\n\r\n2"}},
           {BARE_CR},
           false});
}

// A body cut by a limit (`complete` false) ends anywhere without complaint; the same bytes given
// as the whole body end before the closing delimiter.
TEST(MultipartRead, TruncatedBodies) {
    // Each body is read twice, as a whole body and as a cut one. There is no list of reasons for
    // the cut reading, because the loop requires that it has none.
    struct Truncated {
        std::string label;
        std::string body;
        std::vector<Expected> whole;  // complete: true
        std::vector<std::string_view> whole_problems;
        std::vector<Expected> prefix;  // complete: false
    };
    // A finished part that opens most of the bodies below. Its last LF belongs to the delimiter
    // that follows, so the field is "1" wherever the cut falls after it.
    const std::string a = "--B\n" + cd("name=a") + "\n1\n";
    // A part cut inside its content is kept in both readings. A part cut inside its headers is
    // dropped from the cut reading, but as a whole body its header text becomes the content of a
    // nameless field. If nothing at all follows the delimiter line, no field is made, and so
    // NO_NAME is not reported either.
    const Truncated cases[] = {
        {"in a part's content",
         a + "--B\n" + cd("name=b") + "\n2",
         {{"a", {}, "1"}, {"b", {}, "2"}},
         {ENDS_EARLY},
         {{"a", {}, "1"}, {"b", {}, "2"}}},
        {"in a part's headers",
         a + "--B\nContent-Type: text/pl",
         {{"a", {}, "1"}, {"", {}, "Content-Type: text/pl"}},
         {NEVER_END, NO_NAME, ENDS_EARLY},
         {{"a", {}, "1"}}},
        {"at a cut delimiter line after headers that have not ended",
         a + "--B\nContent-Type: x\n--B",
         {{"a", {}, "1"}, {"", {}, "Content-Type: x"}},
         {NEVER_END, NO_NAME, ENDS_EARLY},
         {{"a", {}, "1"}}},
        {"right after a delimiter line",
         a + "--B\n",
         {{"a", {}, "1"}},
         {NEVER_END, ENDS_EARLY},
         {{"a", {}, "1"}}},
        {"inside the closing delimiter",
         a + "--B-",
         {{"a", {}, "1"}},
         {ENDS_EARLY},
         {{"a", {}, "1"}}},
        {"after the boundary of a delimiter",
         a + "--B",
         {{"a", {}, "1"}},
         {ENDS_EARLY},
         {{"a", {}, "1"}}},
        {"in the padding of a delimiter",
         a + "--B  ",
         {{"a", {}, "1"}},
         {ENDS_EARLY},
         {{"a", {}, "1"}}},
        {"in the preamble", "preamble --", {}, {ENDS_EARLY}, {}},
        {"no boundary at all", "name=value&other=1", {}, {ENDS_EARLY}, {}},
        {"an empty body", "", {}, {ENDS_EARLY}, {}},
    };
    for (const Truncated& t : cases) {
        for (const std::string& body : {t.body, crlf(t.body)}) {
            // A body without any LF, such as "preamble --", is the same in both rounds and counts
            // as LF in both. That does no harm, as no field is expected from such a body.
            const bool is_crlf = body != t.body;
            // Takes the table's vector by value, so the conversion does not touch `t`, which is
            // used again for the other reading and the other round.
            auto adjust = [&](std::vector<Expected> v) {
                if (is_crlf) {
                    for (Expected& e : v) e.content = crlf(e.content);
                }
                return v;
            };
            const mp::Reading whole = mp::read(body, "B", true, 100);
            EXPECT_EQ(fields_of(whole), adjust(t.whole)) << t.label;
            EXPECT_EQ(whole.problems,
                      std::vector<std::string>(t.whole_problems.begin(), t.whole_problems.end()))
                << t.label;
            const mp::Reading prefix = mp::read(body, "B", false, 100);
            EXPECT_EQ(fields_of(prefix), adjust(t.prefix)) << t.label;
            EXPECT_TRUE(prefix.problems.empty()) << t.label;
        }
    }
}

// Numbers each part so that a field shows its position: part 0 is `f0` with content `v0`, part 1
// is `f1` with `v1`. The body is complete, with CRLF line ends and a closing delimiter; a count of
// 0 gives just that delimiter.
std::string many_parts(int count) {
    std::string body;
    for (int i = 0; i < count; ++i) {
        body += "--B\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) +
                "\"\r\n\r\nv" + std::to_string(i) + "\r\n";
    }
    return body + "--B--\r\n";
}

TEST(MultipartRead, MaxFieldsCutsTheRest) {
    struct Limit {
        int parts;
        std::size_t max_fields;
        std::size_t read;
        bool cut;
    };
    // The rows sit on the edges of the limit. Five parts against a limit of five is not a cut, a
    // limit of zero is a cut as soon as there is a part, and 1000 against 999 leaves out exactly
    // one.
    const Limit limits[] = {
        {5, 3, 3, true}, {5, 5, 5, false}, {5, 0, 0, true}, {1000, 999, 999, true}};
    for (const Limit& l : limits) {
        const std::string body = many_parts(l.parts);  // the contents are views into it
        const mp::Reading r = mp::read(body, "B", true, l.max_fields);
        ASSERT_EQ(r.fields.size(), l.read) << l.parts << " " << l.max_fields;
        EXPECT_EQ(r.fields_cut, l.cut) << l.parts << " " << l.max_fields;
        // A cut reading has not seen the end, so it does not claim the body ends early.
        EXPECT_TRUE(r.problems.empty()) << l.parts << " " << l.max_fields;
        // Shows that the fields kept are the first ones, in body order, and not just the right
        // number of them.
        for (std::size_t i = 0; i < r.fields.size(); ++i) {
            EXPECT_EQ(r.fields[i].name, "f" + std::to_string(i));
            EXPECT_EQ(r.fields[i].content, "v" + std::to_string(i));
        }
    }
}

TEST(MultipartRead, BoundaryWithALineBreakReadsNothing) {
    // The body opens with the very boundary it is read with, so an empty result cannot come from a
    // delimiter that did not match. The line break must also be the only reason given, although
    // the body has no closing delimiter.
    for (std::string_view boundary : {"a\r\nb", "a\nb", "\r"}) {
        const std::string body = "--" + std::string(boundary) + "\r\n" + cd("name=a") + "\r\nv";
        const mp::Reading r = mp::read(body, boundary, true, 100);
        EXPECT_TRUE(r.fields.empty());
        EXPECT_EQ(r.problems, std::vector<std::string>{std::string(BOUNDARY_LINE_BREAK)});
    }
}

// Hostile bodies: each is read whole, in one pass. A reader that rescans per part or per
// candidate would not finish these in the test's time.
TEST(MultipartRead, HostileBodies) {
    {
        // Delimiter lines with nothing between them, over 200,000 in all. They make no fields, so
        // the limit of 100 never ends the reading early, and NEVER_END must still be named just
        // once.
        std::string body;
        while (body.size() < (1u << 20)) body += "--B\r\n";
        const mp::Reading r = mp::read(body, "B", true, 100);
        EXPECT_TRUE(r.fields.empty());
        EXPECT_EQ(r.problems,
                  (std::vector<std::string>{std::string(NEVER_END), std::string(ENDS_EARLY)}));
    }
    {
        // Only dashes: with a boundary of dashes every candidate is a closing delimiter (an empty
        // form, as every reader sees it); with any other, no delimiter at all.
        const std::string dashes(1u << 20, '-');
        struct Dashes {
            std::string_view boundary;
            std::vector<std::string> problems;
        };
        const Dashes cases[] = {{"B", {std::string(ENDS_EARLY)}},
                                {"----WebKitFormBoundaryX", {std::string(ENDS_EARLY)}},
                                {"-", {}},
                                {"--", {}}};
        for (const Dashes& d : cases) {
            const mp::Reading r = mp::read(dashes, d.boundary, true, 100);
            EXPECT_TRUE(r.fields.empty()) << d.boundary;
            EXPECT_EQ(r.problems, d.problems) << d.boundary;
        }
        // A body shorter than the shortest delimiter, "--B", checks that the search does not read
        // past the end.
        EXPECT_TRUE(mp::read("-", "B", true, 100).fields.empty());
        EXPECT_TRUE(mp::read("-", "B", false, 100).problems.empty());
    }
    {
        // A long boundary made of the bytes of the body: every position is a partial match.
        const std::string boundary(100000, '-');
        // Comparing the boundary afresh at each of the two million positions would take about 2 ×
        // 10^11 byte comparisons. The work has to grow with the length of the body, not with that
        // length times the boundary's.
        const std::string body(1u << 21, '-');
        const mp::Reading r = mp::read(body, boundary, true, 100);
        EXPECT_TRUE(r.fields.empty());
    }
    {
        // A boundary that overlaps itself (`--x--x`), repeated: a candidate at every third byte.
        std::string body;
        while (body.size() < (1u << 20)) body += "--x";
        // Gives the last `--x--x` in the body the two dashes that make it a closing delimiter too;
        // without them it would be followed by the end of the body.
        body += "--";
        const mp::Reading r = mp::read(body, "x--x", true, 100);
        EXPECT_TRUE(r.fields.empty());
        EXPECT_TRUE(r.problems.empty());  // it is read as closing delimiters: an empty form
    }
    {
        // Many lines that begin like a delimiter, bare CRs, nameless parts with long headers.
        std::string body = "--B\r\n";
        while (body.size() < (1u << 20)) body += "--B\r--Bx\r\n-\r\rContent-Type: a\r\n";
        // The first CRLF here makes the first empty line of the body, so everything after the
        // opening delimiter is the header block of one part. That is why a single field is
        // expected from more than a megabyte of delimiter-like lines.
        body += "\r\nv\r\n--B--";
        const mp::Reading r = mp::read(body, "B", true, 100);
        EXPECT_EQ(r.fields.size(), 1u);
        EXPECT_TRUE(contents_inside(r, body));
    }
    {
        // One million parts against a small limit.
        std::string body;
        while (body.size() < (4u << 20))
            body += "--B\nContent-Disposition: form-data; name=x\n\nv\n";
        const mp::Reading r = mp::read(body, "B", true, 10);
        EXPECT_EQ(r.fields.size(), 10u);
        EXPECT_TRUE(r.fields_cut);
    }
}

// Bodies built from the pieces the reader branches on, many at random (a fixed seed): the reading
// never fails, every content lies inside the body, the limit holds and no reason repeats.
TEST(MultipartRead, PiecesInAnyOrderKeepTheInvariants) {
    // CR, LF and "-" are also pieces of their own, so line ends and delimiters can come out split,
    // doubled or joined from neighbours. Adding or removing a piece changes the bodies of all
    // rounds, because the index is taken modulo the size of this list.
    const std::string_view pieces[] = {
        "--B",
        "--B--",
        "\r\n",
        "\n",
        "\r",
        "-",
        " ",
        "\t",
        "x",
        ":",
        "\"",
        "\\",
        ";",
        "Content-Disposition: form-data; name=\"n\"",
        "Content-Disposition: attachment",
        "; filename*=utf-8''%41",
        "; filename*0=a",
        "; name=",
        "\r\n\r\n",
        "\n\n",
    };
    // A xorshift generator with its own state, so every run and platform builds the same bodies
    // and a failure can be repeated. The start value must not be zero: shifts and XORs of zero
    // give zero forever.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string body;
        // Zero to 59 pieces, so the empty body comes up as well.
        const std::size_t length = next() % 60;
        for (std::size_t i = 0; i < length; ++i) body += pieces[next() % std::size(pieces)];
        // Limits from 0 to 3 are small enough that many bodies reach them, and 0 checks that no
        // field slips in at all.
        const std::size_t max_fields = next() % 4;
        for (bool complete : {true, false}) {
            const mp::Reading r = mp::read(body, "B", complete, max_fields);
            EXPECT_LE(r.fields.size(), max_fields) << body;
            EXPECT_TRUE(contents_inside(r, body)) << body;
            for (std::size_t i = 0; i < r.problems.size(); ++i) {
                // Starting at `i + 1` compares each pair of reasons once and never a reason with
                // itself.
                for (std::size_t j = i + 1; j < r.problems.size(); ++j) {
                    EXPECT_NE(r.problems[i], r.problems[j]) << body;
                }
            }
        }
    }
}

TEST(MultipartIsValidBoundary, Table) {
    struct Case {
        std::string boundary;
        bool valid;
    };
    // The rows mark the edges of the rule: 70 characters pass and 71 do not, and a space is
    // accepted inside a boundary but not at its end. The tab row is the word "tab", a tab
    // character and "here". The last row is a letter outside ASCII, written as its two UTF-8
    // bytes.
    const Case cases[] = {
        {"B", true},
        {"----WebKitFormBoundary7MA4YWxkTrZu0gW", true},
        {"x y'()+_,-./:=?", true},
        {std::string(70, 'a'), true},
        {std::string(71, 'a'), false},
        {"", false},
        {"ends in a space ", false},
        {"semi;colon", false},
        {"quote\"", false},
        {"tab\there", false},
        {"\xc3\xa9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(mp::is_valid_boundary(c.boundary), c.valid) << c.boundary;
}

}  // namespace
