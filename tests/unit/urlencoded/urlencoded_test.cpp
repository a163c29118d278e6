// The URL-encoded decoder: pairs, "+", percent escapes and the malformed forms kept as written.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "urlencoded/urlencoded.hpp"

namespace {

using Entries = std::vector<std::string>;

TEST(UrlencodedDecode, Table) {
    struct Case {
        std::string input;
        Entries decoded;
    };
    const Case cases[] = {
        {"a=1&b=2", {"a", "1", "b", "2"}},
        {"a", {"a", ""}},
        {"=1", {"", "1"}},
        {"a=1=2", {"a", "1=2"}},
        {"&&a=1&", {"a", "1"}},
        {"a+b=c+d", {"a b", "c d"}},
        {"q=%41%42", {"q", "AB"}},
        {"q=%41%4", {"q", "A%4"}},
        {"q=50%", {"q", "50%"}},
        {"q=%zz", {"q", "%zz"}},
        {"q=%&r=1", {"q", "%&r=1"}},
        {"q=%2+", {"q", "%2+"}},
        {"q=%4%41", {"q", "%4%41"}},
        {"q=%%41", {"q", "%%41"}},
        {"q=%C3%A9", {"q", "\xc3\x83\xc2\xa9"}},  // U+00C3 U+00A9, not U+00E9
        {"q=%00", {"q", std::string("\0", 1)}},
        {"q=%ff", {"q", "\xc3\xbf"}},
        {"%61%3D=%26", {"a=", "&"}},  // decoded "=" and "&" are text, not syntax
        {"=", {}},
        {"&", {}},
        {"", {}},
        {"%", {"%", ""}},
        {"a%2", {"a%2", ""}},
        {"k=%\xc3\xa9x", {"k", "%\xc3\xa9x"}},
        {"\xc3\xa9=\xe2\x82\xac+1", {"\xc3\xa9", "\xe2\x82\xac 1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vorelin::urlencoded::decode(c.input), c.decoded) << c.input;
}

// Runs of plain bytes are scanned many bytes at a time: a syntax byte at every offset of a run of
// every length up to a few blocks must still be seen exactly where it is.
TEST(UrlencodedDecode, SyntaxByteAtEveryOffsetOfALongRun) {
    for (std::size_t length = 1; length <= 48; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (char syntax : std::string_view("&+%=")) {
                std::string run(length, 'x');
                run[at] = syntax;
                Entries expected;
                switch (syntax) {
                    case '&':
                        expected = {"k", run.substr(0, at)};
                        if (at + 1 < length)
                            expected.insert(expected.end(), {run.substr(at + 1), ""});
                        break;
                    case '+':
                        expected = {"k", run};
                        expected[1][at] = ' ';
                        break;
                    default:  // a second "=" and a "%" without hex digits stay as written
                        expected = {"k", run};
                        break;
                }
                EXPECT_EQ(vorelin::urlencoded::decode("k=" + run), expected)
                    << "'" << syntax << "' at " << at << " of " << length;
            }
        }
    }
}

TEST(UrlencodedDecode, LongFormInOnePass) {
    std::string form;
    for (int i = 0; i < 100000; ++i) form += "field" + std::to_string(i) + "=v%41+x&";
    const Entries decoded = vorelin::urlencoded::decode(form);
    ASSERT_EQ(decoded.size(), 200000u);
    EXPECT_EQ(decoded[0], "field0");
    EXPECT_EQ(decoded[199999], "vA x");
}

}  // namespace
