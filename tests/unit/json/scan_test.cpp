// The quick reader against the exact one: the same documents accepted, the same keys and string
// values handed over in the same order, and no depth or size that breaks it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json/parser.hpp"
#include "json/scan.hpp"

namespace {

using vorelin::json::lexemes::Token;
using Strings = std::vector<std::pair<std::string, bool>>;  // content, is_value

struct Reading {
    bool valid = false;
    Strings strings;  // only compared for valid documents
};

Reading exact(std::string_view input) {
    Reading r;
    auto callback = [&](std::string_view text, std::span<const Token>, const Token& token,
                        bool is_value) {
        r.strings.emplace_back(
            std::string(text.substr(token.byte_start + 1, token.byte_end - token.byte_start - 2)),
            is_value);
    };
    r.valid = !vorelin::json::parser::parse(input, callback);
    return r;
}

Reading quick(std::string_view input) {
    Reading r;
    r.valid =
        vorelin::json::scan::for_each_string(input, [&](std::string_view content, bool is_value) {
            r.strings.emplace_back(std::string(content), is_value);
        });
    return r;
}

void expect_same(std::string_view input) {
    const Reading e = exact(input);
    const Reading q = quick(input);
    ASSERT_EQ(q.valid, e.valid) << "input: " << input;
    if (e.valid) {
        EXPECT_EQ(q.strings, e.strings) << "input: " << input;
    }
}

// Documents of every shape the grammar has, valid and not (each one's prefixes and one-byte
// changes are tried below).
const std::string kDocuments[] = {
    "",
    " \t\r\n ",
    "true",
    "false",
    "null",
    "0",
    "-0",
    "-1.5e+10",
    "2E-3",
    "01",
    "1 2",
    "1.e5",
    "-a",
    "truE",
    "nul l",
    "[]",
    "{}",
    "[1,]",
    "{\"a\":1,}",
    "{1:2}",
    "{\"a\" 1}",
    "]",
    "{\"a\":1}}",
    " [ 1 , { } , [ ] ] ",
    "\xef\xbb\xbf[]",
    "[1,\xef\xbb\xbf 2]\xef\xbb\xbf",
    "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\uABcd\"",
    "\"\x7f \xc3\xa9 \xf0\x9f\x98\x80\"",
    "\"\\u00eZ\"",
    "\"\\x\"",
    "\"a\nb\"",
    "{\"a\":{\"b\":\"c\"},\"d\":[\"e\"]}",
    "[{\"k\":[[\"v\"]]},\"w\",{\"x\":1,\"y\":\"z\"}]",
    "{\"orders\":[{\"id\":1,\"name\":\"long enough to take the eight-byte steps\",\"vip\":true,"
    "\"tags\":[\"a\",\"\\u00e9t\\u00e9\",null,-2.5E+3]},{\"coupon\":false,\"e\":{}}]}",
};

TEST(JsonScan, SameVerdictAndStringsAsTheExactReader) {
    for (const std::string& doc : kDocuments) expect_same(doc);
}

TEST(JsonScan, EveryPrefixAndOneByteChangeOfTheDocuments) {
    // The bytes the grammar reacts to, and a few it does not.
    const std::string replacements = "{}[]:,\"\\ \t\n-+.0159eEtfnuxa/\x01\x7f";
    for (const std::string& doc : kDocuments) {
        for (std::size_t n = 0; n <= doc.size(); ++n)
            expect_same(std::string_view(doc).substr(0, n));
        for (std::size_t i = 0; i < doc.size(); ++i) {
            if (static_cast<unsigned char>(doc[i]) >= 0x80) continue;  // keep the text UTF-8
            std::string changed = doc;
            for (char c : replacements) {
                changed[i] = c;
                expect_same(changed);
            }
            changed.erase(i, 1);
            expect_same(changed);
        }
    }
}

TEST(JsonScan, StringsLongerThanOneStep) {
    // Every stop byte at every offset of an eight- or sixteen-byte step, and the end of the input
    // inside one; the bytes around it plain, blanks (0x20, the first byte that is no control
    // character) or non-ASCII (above 0x7F, which no signed comparison may take for a control).
    for (const std::string& fill : {std::string("x"), std::string(" "), std::string("\xc3\xa9")}) {
        for (std::size_t at = 0; at < 40; ++at) {
            for (const char* stop : {"\"", "\\n", "\\u0041", "\x01", "\x1f", "\\q"}) {
                std::string before, after;
                while (before.size() < at) before += fill;
                while (after.size() < 20) after += fill;
                std::string body = "[\"" + before + stop + after + "\"]";
                expect_same(body);
                expect_same(std::string_view(body).substr(0, body.size() - 2));
            }
        }
    }
}

// Depth is bounded by memory, never by the call stack.
TEST(JsonScan, MillionDeepArraysAndObjects) {
    constexpr std::size_t kDepth = 1'000'000;
    EXPECT_TRUE(vorelin::json::scan::for_each_string(
        std::string(kDepth, '[') + std::string(kDepth, ']'), [](std::string_view, bool) {}));
    EXPECT_FALSE(vorelin::json::scan::for_each_string(
        std::string(kDepth, '[') + std::string(kDepth - 1, ']'), [](std::string_view, bool) {}));
    std::string objects;
    for (std::size_t i = 0; i < kDepth; ++i) objects += "{\"a\":";
    objects += "\"v\"" + std::string(kDepth, '}');
    std::size_t keys = 0, values = 0;
    EXPECT_TRUE(vorelin::json::scan::for_each_string(
        objects, [&](std::string_view, bool is_value) { ++(is_value ? values : keys); }));
    EXPECT_EQ(keys, kDepth);
    EXPECT_EQ(values, 1u);
}

}  // namespace
