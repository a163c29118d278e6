// JSON bodies as the frameworks read them: which encoding, the text in UTF-8, and every key and
// string value with its path, at any depth and size.
#include "request/json_body.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8.hpp"

namespace {

namespace json_body = vorelin::request::json_body;
namespace utf8 = vorelin::platform::utf8;
using json_body::Encoding;
using std::string_literals::operator""s;

const Encoding kEncodings[] = {Encoding::Utf8, Encoding::Utf16LE, Encoding::Utf16BE,
                               Encoding::Utf32LE, Encoding::Utf32BE};

std::string name(Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf8:
            return "UTF-8";
        case Encoding::Utf16LE:
            return "UTF-16LE";
        case Encoding::Utf16BE:
            return "UTF-16BE";
        case Encoding::Utf32LE:
            return "UTF-32LE";
        case Encoding::Utf32BE:
            return "UTF-32BE";
    }
    return "?";
}

// Code units in the byte order of `encoding` (UTF-16 and UTF-32 only), so that tests can write
// what no encoder writes: lone surrogates, values above U+10FFFF.
std::string units(Encoding encoding, const std::vector<std::uint32_t>& values) {
    const bool wide = encoding == Encoding::Utf32LE || encoding == Encoding::Utf32BE;
    const bool big = encoding == Encoding::Utf16BE || encoding == Encoding::Utf32BE;
    const int width = wide ? 4 : 2;
    std::string out;
    for (const std::uint32_t v : values) {
        for (int i = 0; i < width; ++i) {
            const int shift = 8 * (big ? width - 1 - i : i);
            out.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
    }
    return out;
}

// `text` (valid UTF-8) in `encoding`, with its byte order mark first when `bom`.
std::string encode(std::string_view text, Encoding encoding, bool bom) {
    std::u32string chars = utf8::decode(text);
    if (bom) chars.insert(chars.begin(), U'\uFEFF');
    if (encoding == Encoding::Utf8) {
        std::string out;
        for (const char32_t c : chars) utf8::append(out, c);
        return out;
    }
    std::vector<std::uint32_t> values;
    for (const char32_t c : chars) {
        const bool utf16 = encoding == Encoding::Utf16LE || encoding == Encoding::Utf16BE;
        if (utf16 && c >= 0x10000) {
            values.push_back(0xD800 + ((c - 0x10000) >> 10));
            values.push_back(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            values.push_back(c);
        }
    }
    return units(encoding, values);
}

// The walk's calls, one line each: "key <path> = <text>" or "str <path> = <text>", ending in
// " (repaired)" when the text had a lone surrogate escape.
class Recorder : public json_body::Visitor {
public:
    void text(bool is_key, std::string_view path, std::string_view text, bool repaired) override {
        lines.push_back((is_key ? "key "s : "str "s) + std::string(path) + " = " +
                        std::string(text) + (repaired ? " (repaired)" : ""));
    }
    std::vector<std::string> lines;
};

struct Walked {
    json_body::Outcome outcome;
    std::vector<std::string> lines;
};

Walked walk(std::string_view json, std::size_t max_depth = 1000) {
    Recorder recorder;
    const json_body::Outcome outcome = json_body::walk(json, max_depth, recorder);
    return {outcome, recorder.lines};
}

// --- detect ---------------------------------------------------------------------------------

// The expectations are what Python's json.detect_encoding answers for the same bytes (a charset
// never changes them: see detect()).
TEST(JsonBodyDetect, ByteOrderMarksThenNulPatternsThenUtf8) {
    const struct {
        std::string body;
        std::string charset;
        Encoding expected;
    } rows[] = {
        // No mark, no NUL: UTF-8, whatever the charset says.
        {R"({"a":"b"})", "", Encoding::Utf8},
        {R"({"a":"b"})", "utf-8", Encoding::Utf8},
        {R"({"a":"b"})", "utf-16le", Encoding::Utf8},
        {R"({"a":"b"})", "utf-16", Encoding::Utf8},
        {R"({"a":"b"})", "utf-32be", Encoding::Utf8},
        {R"({"a":"b"})", "latin-1", Encoding::Utf8},
        {"", "", Encoding::Utf8},
        {"", "utf-16le", Encoding::Utf8},
        {"1", "utf-16be", Encoding::Utf8},
        {R"("a")", "utf-16le", Encoding::Utf8},  // three bytes: a string only in UTF-8
        {"12", "utf-16le", Encoding::Utf8},
        // Byte order marks, which win over the charset and the NUL pattern.
        {"\xEF\xBB\xBF{}", "", Encoding::Utf8},
        {"\xEF\xBB\xBF{}", "utf-16le", Encoding::Utf8},
        {"\xEF\xBB\xBF", "", Encoding::Utf8},
        {"\xFE\xFF\x00{\x00}"s, "", Encoding::Utf16BE},
        {"\xFE\xFF\x00{\x00}"s, "utf-16le", Encoding::Utf16BE},
        {"\xFE\xFF", "", Encoding::Utf16BE},
        {"\xFF\xFE{\x00}\x00"s, "", Encoding::Utf16LE},
        {"\xFF\xFE{\x00}\x00"s, "utf-8", Encoding::Utf16LE},
        {"\xFF\xFE", "utf-32le", Encoding::Utf16LE},
        {"\x00\x00\xFE\xFF\x00\x00\x00{"s, "", Encoding::Utf32BE},
        {"\x00\x00\xFE\xFF"s, "utf-16", Encoding::Utf32BE},
        // FF FE 00 00 is UTF-32LE's mark before it is UTF-16LE's followed by U+0000.
        {"\xFF\xFE\x00\x00{\x00\x00\x00"s, "", Encoding::Utf32LE},
        {"\xFF\xFE\x00\x00"s, "utf-16le", Encoding::Utf32LE},
        {"\xFF\xFE\x00"s, "", Encoding::Utf16LE},
        // The NUL patterns of four bytes or more: 00 00 -- -- UTF-32BE, 00 xx -- -- UTF-16BE,
        // xx 00 00 00 UTF-32LE, xx 00 with anything else after it UTF-16LE.
        {"\x00\x00\x00{"s, "", Encoding::Utf32BE},
        {"\x00\x00\x00{"s, "utf-16be", Encoding::Utf32BE},
        {"\x00\x00\x01\x00"s, "", Encoding::Utf32BE},
        {"\x00\x00\x00\x00"s, "", Encoding::Utf32BE},
        {"\x00{\x00\""s, "", Encoding::Utf16BE},
        {"\x00{\x00\""s, "utf-8", Encoding::Utf16BE},
        {"\x00\"\x4E\x2D"s, "", Encoding::Utf16BE},  // "中
        {"{\x00\x00\x00"s, "", Encoding::Utf32LE},
        {"{\x00\x00\x00"s, "utf-16le", Encoding::Utf32LE},
        {"{\x00\"\x00"s, "", Encoding::Utf16LE},
        {"{\x00\"\x00"s, "utf-32le", Encoding::Utf16LE},
        {"\"\x00\x2D\x4E"s, "", Encoding::Utf16LE},  // "中
        {"\"\x00\x00\x4E"s, "", Encoding::Utf16LE},  // "一: xx 00 00 xx
        {" \x00\x00\x00\x00\x00"s, "", Encoding::Utf32LE},
        // Two bytes.
        {"\x00\x31"s, "", Encoding::Utf16BE},
        {"\x31\x00"s, "", Encoding::Utf16LE},
        {"\x00\x00"s, "", Encoding::Utf16BE},
        // One or three bytes show no pattern.
        {"\x00"s, "utf-16le", Encoding::Utf8},
        {"1\x00\x00"s, "", Encoding::Utf8},
        // A NUL only from the third byte on is UTF-8's (and not JSON).
        {"{\"\x00\x00"s, "", Encoding::Utf8},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(name(json_body::detect(row.body, row.charset)), name(row.expected))
            << testing::PrintToString(row.body) << " charset " << row.charset;
    }
}

// Every encoding's own text, with and without its mark, is detected as itself (the mark-less
// UTF-16 and UTF-32 texts by their NUL pattern), and a charset naming another does not change it.
TEST(JsonBodyDetect, EveryEncodingOfAJsonText) {
    const std::string texts[] = {R"({"é":"𝄞"})", R"(["中"])", " \n[1]", R"("x")", "0"};
    for (const std::string& text : texts) {
        for (const Encoding encoding : kEncodings) {
            for (const bool bom : {false, true}) {
                for (const char* charset : {"", "utf-8", "utf-16be", "utf-32le"}) {
                    const std::string body = encode(text, encoding, bom);
                    EXPECT_EQ(name(json_body::detect(body, charset)), name(encoding))
                        << text << " in " << name(encoding) << (bom ? " with mark" : "")
                        << " charset " << charset;
                }
            }
        }
    }
}

// --- to_utf8 --------------------------------------------------------------------------------

TEST(JsonBodyToUtf8, EveryEncodingWithAndWithoutItsMark) {
    const std::string text = R"({"ascii":"a","é":"ü€","𝄞":"😀","nul":"\u0000"} )";
    for (const Encoding encoding : kEncodings) {
        for (const bool bom : {false, true}) {
            const json_body::Utf8Text out =
                json_body::to_utf8(encode(text, encoding, bom), encoding);
            EXPECT_EQ(out.text, text) << name(encoding) << (bom ? " with mark" : "");
            EXPECT_FALSE(out.repaired) << name(encoding);
        }
    }
}

TEST(JsonBodyToUtf8, IllFormedInputBecomesReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const struct {
        Encoding encoding;
        std::string body;
        std::string text;
        bool repaired;
    } rows[] = {
        // UTF-8: one U+FFFD per maximal subpart, as Python's decode(errors="replace").
        {Encoding::Utf8, "a\xC3(b", "a" + r + "(b", true},
        {Encoding::Utf8, "\xE0\x80z", r + r + "z", true},
        {Encoding::Utf8, "\xED\xA0\x80z", r + r + r + "z", true},  // an encoded surrogate
        {Encoding::Utf8, "\xF4\x90\x80\x80z", r + r + r + r + "z", true},
        {Encoding::Utf8, "\xE2\x82\xE2\x82\xAC", r + "€", true},
        {Encoding::Utf8, "\xC0\xAF", r + r, true},
        {Encoding::Utf8, "\xFF\xFE", r + r, true},  // another encoding's mark is not one here
        // Only one mark is stripped; a second is text.
        {Encoding::Utf8, "\xEF\xBB\xBF\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}", false},
        // A character cut off by the end of the body is dropped without repair...
        {Encoding::Utf8, "ab\xC3", "ab", false},
        {Encoding::Utf8, "ab\xE2\x82", "ab", false},
        {Encoding::Utf8, "ab\xF0\x9F\x98", "ab", false},
        {Encoding::Utf8, "\xEF\xBB\xBF\xF0\x9F", "", false},
        // ...but what could never have been one is repaired, at the end too.
        {Encoding::Utf8, "ab\x80", "ab" + r, true},
        {Encoding::Utf8, "ab\xE0\x80", "ab" + r + r, true},
        {Encoding::Utf8, "ab\xF0\x9F\xE2", "ab" + r, true},  // F0 9F broken; E2 cut off
        {Encoding::Utf8, "ab\xF8", "ab" + r, true},
        // UTF-16: unpaired surrogates, on either side, in either order.
        {Encoding::Utf16LE, units(Encoding::Utf16LE, {'"', 0xD800, 'a', '"'}), "\"" + r + "a\"",
         true},
        {Encoding::Utf16BE, units(Encoding::Utf16BE, {'"', 0xD800, 'a', '"'}), "\"" + r + "a\"",
         true},
        {Encoding::Utf16LE, units(Encoding::Utf16LE, {'"', 0xDC00, '"'}), "\"" + r + "\"", true},
        {Encoding::Utf16BE, units(Encoding::Utf16BE, {0xDC00, 0xD800, 'x'}), r + r + "x", true},
        {Encoding::Utf16LE, units(Encoding::Utf16LE, {0xD800, 0xD83D, 0xDE00}), r + "😀", true},
        {Encoding::Utf16LE, units(Encoding::Utf16LE, {0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF", false},
        // A partial unit or a high surrogate that the end cuts off: dropped, not repaired.
        {Encoding::Utf16LE, units(Encoding::Utf16LE, {'a', 'b'}) + "c", "ab", false},
        {Encoding::Utf16BE, units(Encoding::Utf16BE, {'a', 0xD83D}), "a", false},
        {Encoding::Utf16BE, units(Encoding::Utf16BE, {'a', 0xD83D}) + "\xDE", "a", false},
        {Encoding::Utf16LE, "\xFF\xFE" + units(Encoding::Utf16LE, {'a'}) + "b", "a", false},
        {Encoding::Utf16LE, "\xFF", "", false},
        // ...but a lone low surrogate at the end is not a cut character.
        {Encoding::Utf16LE, units(Encoding::Utf16LE, {'a', 0xDC00}), "a" + r, true},
        // A mark of the other byte order is a character (U+FFFE), not a mark.
        {Encoding::Utf16LE, units(Encoding::Utf16LE, {0xFFFE, 'a'}),
         "\xEF\xBF\xBE"
         "a",
         false},
        // UTF-32: surrogates and values above U+10FFFF, each unit on its own.
        {Encoding::Utf32LE, units(Encoding::Utf32LE, {'a', 0x110000, 'b'}), "a" + r + "b", true},
        {Encoding::Utf32BE, units(Encoding::Utf32BE, {0xFFFFFFFF, 'b'}), r + "b", true},
        {Encoding::Utf32BE, units(Encoding::Utf32BE, {0xD83D, 0xDE00}), r + r, true},
        {Encoding::Utf32LE, units(Encoding::Utf32LE, {0x10FFFF}), "\xF4\x8F\xBF\xBF", false},
        {Encoding::Utf32LE, units(Encoding::Utf32LE, {'a'}) + "\x62\x00\x00"s, "a", false},
        {Encoding::Utf32BE, units(Encoding::Utf32BE, {'a'}) + "\x00"s, "a", false},
        {Encoding::Utf32BE, "\x00\x00\xFE\xFF"s, "", false},
    };
    for (const auto& row : rows) {
        const json_body::Utf8Text out = json_body::to_utf8(row.body, row.encoding);
        EXPECT_EQ(out.text, row.text)
            << name(row.encoding) << " " << testing::PrintToString(row.body);
        EXPECT_EQ(out.repaired, row.repaired)
            << name(row.encoding) << " " << testing::PrintToString(row.body);
        EXPECT_TRUE(utf8::is_valid(out.text));
    }
}

// A body cut by a limit at any byte reads as the characters that were whole before the cut,
// never as repaired.
TEST(JsonBodyToUtf8, EveryCutOfABodyKeepsTheWholeCharactersBeforeIt) {
    const std::string text = R"(["a","é","€","😀","中z"])";
    const std::u32string chars = utf8::decode(text);
    for (const Encoding encoding : kEncodings) {
        for (const bool bom : {false, true}) {
            const std::string body = encode(text, encoding, bom);
            for (std::size_t n = 0; n <= body.size(); ++n) {
                std::string whole;  // the longest start of the text that fits in n bytes
                std::string start;
                for (const char32_t c : chars) {
                    utf8::append(start, c);
                    if (encode(start, encoding, bom).size() > n) break;
                    whole = start;
                }
                const json_body::Utf8Text out = json_body::to_utf8(body.substr(0, n), encoding);
                EXPECT_EQ(out.text, whole)
                    << name(encoding) << (bom ? " with mark" : "") << " cut at " << n;
                EXPECT_FALSE(out.repaired) << name(encoding) << " cut at " << n;
            }
        }
    }
}

// --- walk: paths ----------------------------------------------------------------------------

using Lines = std::vector<std::string>;

TEST(JsonBodyWalk, PathsOfKeysAndStrings) {
    const struct {
        std::string json;
        Lines lines;
    } rows[] = {
        {R"("x")", {"str $ = x"}},
        {R"({"a":"x","b_1":"y","_C9":"z"})",
         {"key $.a = a", "str $.a = x", "key $.b_1 = b_1", "str $.b_1 = y", "key $._C9 = _C9",
          "str $._C9 = z"}},
        // Keys that are not identifiers are JSON string literals in brackets.
        {R"({"1a":"x","a-b":"y","":"z","a b":"w","a.b":"v","[0]":"u"})",
         {R"(key $["1a"] = 1a)", R"(str $["1a"] = x)", R"(key $["a-b"] = a-b)",
          R"(str $["a-b"] = y)", R"(key $[""] = )", R"(str $[""] = z)", R"(key $["a b"] = a b)",
          R"(str $["a b"] = w)", R"(key $["a.b"] = a.b)", R"(str $["a.b"] = v)",
          R"(key $["[0]"] = [0])", R"(str $["[0]"] = u)"}},
        // Only the quote, the backslash and the C0 controls are escaped (short forms where JSON
        // has them, else \u00xx); DEL, non-ASCII and U+2028 stay as they are.
        {R"({"q\"b\\s\/\n\r\t\b\f\u0001\u001f\u007f é\u2028😀":1})",
         {"key $[\"q\\\"b\\\\s/\\n\\r\\t\\b\\f\\u0001\\u001f\x7f é\u2028😀\"] = "
          "q\"b\\s/\n\r\t\b\f\x01\x1f\x7f é\u2028😀"}},
        {R"({"é":"x","_é":"y"})",
         {R"(key $["é"] = é)", R"(str $["é"] = x)", R"(key $["_é"] = _é)", R"(str $["_é"] = y)"}},
        // A key written with escapes is named by what it decodes to.
        {R"({"\u0061\u005f":"x"})", {"key $.a_ = a_", "str $.a_ = x"}},
        // Arrays: every element counts, whatever it holds.
        {R"(["a",1,true,null,{},[],-2.5e3,"b"])", {"str $[0] = a", "str $[7] = b"}},
        {R"(["a",["b","c"],{"k":"d"},[[["e"]]]])",
         {"str $[0] = a", "str $[1][0] = b", "str $[1][1] = c", "key $[2].k = k", "str $[2].k = d",
          "str $[3][0][0][0] = e"}},
        // Nested members: each key carries the path of the member it names.
        {R"({"a":{"b":{"c":"d"}},"e":"f"})",
         {"key $.a = a", "key $.a.b = b", "key $.a.b.c = c", "str $.a.b.c = d", "key $.e = e",
          "str $.e = f"}},
        {R"({"a":[1,{"b":["c",{"d":"e"}]}],"f":["g"]})",
         {"key $.a = a", "key $.a[1].b = b", "str $.a[1].b[0] = c", "key $.a[1].b[1].d = d",
          "str $.a[1].b[1].d = e", "key $.f = f", "str $.f[0] = g"}},
        {R"({"__proto__":{"isAdmin":"1"},"constructor":{"prototype":{"x":"y"}}})",
         {"key $.__proto__ = __proto__", "key $.__proto__.isAdmin = isAdmin",
          "str $.__proto__.isAdmin = 1", "key $.constructor = constructor",
          "key $.constructor.prototype = prototype", "key $.constructor.prototype.x = x",
          "str $.constructor.prototype.x = y"}},
        {R"({"__pro\u0074o__":{"a":"b"}})",
         {"key $.__proto__ = __proto__", "key $.__proto__.a = a", "str $.__proto__.a = b"}},
        // Duplicate keys are all read, in order.
        {R"({"a":"1","a":"2","a":{"a":"3"}})",
         {"key $.a = a", "str $.a = 1", "key $.a = a", "str $.a = 2", "key $.a = a",
          "key $.a.a = a", "str $.a.a = 3"}},
        // A lone surrogate in a key: U+FFFD in the path and the text.
        {R"({"\ud800":"x"})",
         {"key $[\"\xEF\xBF\xBD\"] = \xEF\xBF\xBD (repaired)", "str $[\"\xEF\xBF\xBD\"] = x"}},
        // Whitespace anywhere between tokens.
        {" \t\r\n{ \"a\" : [ \"b\" , { \"c\" : \"d\" } ] } \n",
         {"key $.a = a", "str $.a[0] = b", "key $.a[1].c = c", "str $.a[1].c = d"}},
    };
    for (const auto& row : rows) {
        const Walked w = walk(row.json);
        EXPECT_TRUE(w.outcome.complete) << row.json;
        EXPECT_FALSE(w.outcome.depth_exceeded) << row.json;
        EXPECT_EQ(w.lines, row.lines) << row.json;
    }
}

// --- walk: decoded text ---------------------------------------------------------------------

TEST(JsonBodyWalk, StringsAreDecoded) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string literal;  // a JSON string, the whole document
        std::string text;
        bool repaired = false;
    } rows[] = {
        {R"("\u0027 OR 1=1--")", "' OR 1=1--"},
        {R"("\u003cscript\u003E")", "<script>"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0000")", "\0"s},
        {R"("a\u00e9b\u20AC")", "aéb€"},
        {R"("\ud83d\ude00\uD834\uDD1E")", "😀𝄞"},
        {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
        {"\"raw é 😀 \x7F\"", "raw é 😀 \x7F"},
        // Plain runs of every length around escapes.
        {R"("0123456789abcdef\n0123456789abcdef\u0041" )", "0123456789abcdef\n0123456789abcdefA"},
        {R"("abcdefg\\abcdefgh\\")", "abcdefg\\abcdefgh\\"},
        // Lone surrogate escapes: U+FFFD, and the text says so; what follows is read on its own.
        {R"("\ud800")", r, true},
        {R"("\udc00")", r, true},
        {R"("a\ud800b")", "a" + r + "b", true},
        {R"("\ud800\u0041")", r + "A", true},
        {R"("\ud800\n")", r + "\n", true},
        {R"("\ud800\ud800\udc00")", r + "\xF0\x90\x80\x80", true},
        {R"("\udc00\ud800")", r + r, true},
        {R"("\ud83d\\ude00")", r + "\\ude00", true},
    };
    for (const auto& row : rows) {
        const Walked w = walk(row.literal);
        EXPECT_TRUE(w.outcome.complete) << row.literal;
        EXPECT_EQ(w.lines, Lines{"str $ = " + row.text + (row.repaired ? " (repaired)" : "")})
            << row.literal;
    }
}

// The text of a string with escapes lives in a scratch buffer that the next string reuses: each
// call must see its own text.
TEST(JsonBodyWalk, EachCallSeesItsOwnText) {
    const Walked w = walk(R"({"k\u0031":"v\u0031","k2":"v2","k\u0033":["\u00e9","plain"]})");
    EXPECT_TRUE(w.outcome.complete);
    EXPECT_EQ(w.lines, (Lines{"key $.k1 = k1", "str $.k1 = v1", "key $.k2 = k2", "str $.k2 = v2",
                              "key $.k3 = k3", "str $.k3[0] = é", "str $.k3[1] = plain"}));
}

// --- walk: grammar --------------------------------------------------------------------------

TEST(JsonBodyWalk, StrictGrammarAndWhereItStops) {
    const struct {
        std::string json;
        std::size_t error_offset;  // npos: complete
        Lines lines = {};          // what was read before the error
    } rows[] = {
        // Complete texts.
        {"0", std::string::npos},
        {"-0", std::string::npos},
        {" -12.5e+3 ", std::string::npos},
        {"1E-0", std::string::npos},
        {"[0,1e5,-0.0,10]", std::string::npos},
        {"true", std::string::npos},
        {" null\n", std::string::npos},
        {"{}", std::string::npos},
        {"[ ]", std::string::npos},
        {"\"\x7F\"", std::string::npos, {"str $ = \x7F"}},
        // Nothing, or nothing but whitespace.
        {"", 0},
        {" \n ", 3},
        // Numbers.
        {"01", 1},
        {"[01]", 2},
        {"-", 1},
        {"-a", 1},
        {"[1.]", 3},
        {"[.5]", 1},
        {"[+1]", 1},
        {"[1e]", 3},
        {"[1e+]", 4},
        {"1.5e", 4},
        {"[0x10]", 2},
        {"NaN", 0},
        {"[-Infinity]", 2},
        {"[Infinity]", 1},
        // Literals.
        {"tru", 3},
        {"trux", 3},
        {"nul", 3},
        {"[True]", 1},
        {"[true false]", 6},
        // Structure.
        {"[1,]", 3},
        {R"({"a":"x",})", 9, {"key $.a = a", "str $.a = x"}},
        {R"({"a" "x"})", 5, {"key $.a = a"}},
        {R"({"a":})", 5, {"key $.a = a"}},
        {"{a:1}", 1},
        {"{'a':1}", 1},
        {"['a']", 1},
        {"[1 2]", 3},
        {R"({"a":1 "b":2})", 7, {"key $.a = a"}},
        {"]", 0},
        {"[}", 1},
        {"{]", 1},
        {"[1}", 2},
        {R"({"a":1])", 6, {"key $.a = a"}},
        {"{}{}", 2},
        {"{} x", 3},
        {"[] []", 3},
        {"[[]", 3},
        {R"({"a":[)", 6, {"key $.a = a"}},
        {"// c\n{}", 0},
        {"/*c*/{}", 0},
        {"{} // c", 3},
        // U+FEFF is no whitespace, at the start or between tokens; nor are other spaces.
        {"\xEF\xBB\xBF{}", 0},
        {"[\"a\"\xEF\xBB\xBF]", 4, {"str $[0] = a"}},
        {"[1,\xC2\xA0"
         "2]",
         3},
        {"[1,\v2]", 3},
        {"[1,\f2]", 3},
        {"\x00"s, 0},
        // Strings.
        {R"("abc)", 4},
        {R"(["abc)", 5},
        {"\"a\x01\"", 2},
        {"\"a\tb\"", 2},
        {"\"a\nb\"", 2},
        {"\"a\x1F\"", 2},
        {R"("a\x")", 3},
        {R"("a\')", 3},
        {R"("\u12G4")", 5},
        {R"("\u12)", 5},
        {R"("\ud800\u12G4")", 11},
        {R"("\)", 2},
        {R"(["ok","\q"])", 8, {"str $[0] = ok"}},
        // Strings before the error are all read.
        {R"({"a":"1","b":["2",{"c":"3"}],"d":"4",,"e":"5"})",
         37,
         {"key $.a = a", "str $.a = 1", "key $.b = b", "str $.b[0] = 2", "key $.b[1].c = c",
          "str $.b[1].c = 3", "key $.d = d", "str $.d = 4"}},
    };
    for (const auto& row : rows) {
        const Walked w = walk(row.json);
        const bool complete = row.error_offset == std::string::npos;
        EXPECT_EQ(w.outcome.complete, complete) << testing::PrintToString(row.json);
        if (!complete) {
            EXPECT_EQ(w.outcome.error_offset, row.error_offset) << testing::PrintToString(row.json);
        }
        EXPECT_EQ(w.lines, row.lines) << testing::PrintToString(row.json);
    }
}

// Every proper start of a JSON text (with an object or array root) is where the text stops: the
// offset is its length, and the strings it holds in full were read.
TEST(JsonBodyWalk, EveryCutOfADocumentStopsAtItsEnd) {
    const std::string json =
        R"( {"a" : ["x\"y", -1.5e+10, true, {"b":null,"\u00e9\ud83d\ude00":"\u0041"}], "c":[]} )";
    const Walked whole = walk(json);
    ASSERT_TRUE(whole.outcome.complete);
    for (std::size_t n = 0; n + 1 < json.size(); ++n) {
        const Walked cut = walk(json.substr(0, n));
        EXPECT_FALSE(cut.outcome.complete) << n;
        EXPECT_EQ(cut.outcome.error_offset, n) << json.substr(0, n);
        ASSERT_LE(cut.lines.size(), whole.lines.size());
        EXPECT_TRUE(std::equal(cut.lines.begin(), cut.lines.end(), whole.lines.begin())) << n;
    }
}

// --- walk: depth ----------------------------------------------------------------------------

TEST(JsonBodyWalk, ContainersDeeperThanTheLimitAreSkippedAndReadingGoesOn) {
    const struct {
        std::string json;
        std::size_t max_depth;
        bool exceeded;
        Lines lines;
    } rows[] = {
        {R"({"a":{"b":"c"},"d":"e"})",
         2,
         false,
         {"key $.a = a", "key $.a.b = b", "str $.a.b = c", "key $.d = d", "str $.d = e"}},
        {R"({"a":{"b":"c"},"d":"e"})", 1, true, {"key $.a = a", "key $.d = d", "str $.d = e"}},
        {R"({"a":{"b":"c"},"d":"e"})", 0, true, {}},
        // A root string is in no container.
        {R"("x")", 0, false, {"str $ = x"}},
        {"1", 0, false, {}},
        // The skipped element still counts for the indexes after it.
        {R"([["a"],"b",[["c"]],"d"])", 1, true, {"str $[1] = b", "str $[3] = d"}},
        {R"([["a"],"b",[["c"]],"d"])",
         2,
         true,
         {"str $[0][0] = a", "str $[1] = b", "str $[3] = d"}},
        // Brackets and quotes inside the strings of a skipped container are text.
        {R"({"a":{"b":"}]{[\"\\","c":["]"]},"d":"e"})",
         1,
         true,
         {"key $.a = a", "key $.d = d", "str $.d = e"}},
        // Empty containers count for depth too.
        {R"([[[]],"x"])", 2, true, {"str $[1] = x"}},
        {R"([{},"x"])", 1, true, {"str $[1] = x"}},
        {R"([{},"x"])", 2, false, {"str $[1] = x"}},
        {"[]", 0, true, {}},
        // Back at the limit after a skipped subtree, deeper members are read again.
        {R"({"a":{"b":{"c":"1"}},"d":{"e":"2"}})",
         2,
         true,
         {"key $.a = a", "key $.a.b = b", "key $.d = d", "key $.d.e = e", "str $.d.e = 2"}},
    };
    for (const auto& row : rows) {
        const Walked w = walk(row.json, row.max_depth);
        EXPECT_TRUE(w.outcome.complete) << row.json << " depth " << row.max_depth;
        EXPECT_EQ(w.outcome.depth_exceeded, row.exceeded) << row.json << " depth " << row.max_depth;
        EXPECT_EQ(w.lines, row.lines) << row.json << " depth " << row.max_depth;
    }
}

// A skipped container is read by the whole grammar: its errors stop the walk as anywhere else.
TEST(JsonBodyWalk, ErrorsInsideASkippedContainerAreFound) {
    const struct {
        std::string json;
        std::size_t error_offset;
    } rows[] = {
        {R"({"a":[{"b":01}],"c":"d"})", 12},
        {R"({"a":[1,],"c":"d"})", 8},
        {R"({"a":["x\qy"],"c":"d"})", 9},
        {"{\"a\":[\"x\x01\"],\"c\":\"d\"}", 8},
        {R"({"a":[{"b" 1}],"c":"d"})", 11},
        {R"({"a":[{"b":1]],"c":"d"})", 12},
        {R"({"a":[{"b":1})", 13},
        {R"({"a":[)", 6},
        {R"({"a":[tru],"c":"d"})", 9},
    };
    for (const auto& row : rows) {
        const Walked w = walk(row.json, 1);
        EXPECT_FALSE(w.outcome.complete) << row.json;
        EXPECT_TRUE(w.outcome.depth_exceeded) << row.json;
        EXPECT_EQ(w.outcome.error_offset, row.error_offset) << row.json;
        EXPECT_EQ(w.lines, Lines{"key $.a = a"}) << row.json;
    }
}

// --- walk: size -----------------------------------------------------------------------------

// A million levels: no recursion to overflow the stack, and the path of the innermost string is
// one buffer of a segment a level.
TEST(JsonBodyWalk, AMillionLevelsDeep) {
    constexpr std::size_t kDepth = 1'000'000;
    const std::string arrays = std::string(kDepth, '[') + "\"x\"" + std::string(kDepth, ']');
    {
        std::size_t path_size = 0;
        class Deepest : public json_body::Visitor {
        public:
            explicit Deepest(std::size_t& size) : size_(size) {}
            void text(bool, std::string_view path, std::string_view text, bool) override {
                if (text == "x") size_ = path.size();
            }

        private:
            std::size_t& size_;
        } deepest(path_size);
        const json_body::Outcome outcome = json_body::walk(arrays, kDepth, deepest);
        EXPECT_TRUE(outcome.complete);
        EXPECT_FALSE(outcome.depth_exceeded);
        EXPECT_EQ(path_size, 1 + 3 * kDepth);  // "$" and "[0]" a level
    }
    // Under a limit the deep part is skipped, and reading goes on after it.
    const std::string wrapped = "[" + arrays + ",\"after\"]";
    Walked w = walk(wrapped, 64);
    EXPECT_TRUE(w.outcome.complete);
    EXPECT_TRUE(w.outcome.depth_exceeded);
    EXPECT_EQ(w.lines, Lines{"str $[1] = after"});

    std::string objects;
    for (std::size_t i = 0; i < kDepth; ++i) objects += R"({"a":)";
    objects += "1" + std::string(kDepth, '}');
    w = walk(objects, 3);
    EXPECT_TRUE(w.outcome.complete);
    EXPECT_TRUE(w.outcome.depth_exceeded);
    EXPECT_EQ(w.lines, (Lines{"key $.a = a", "key $.a.a = a", "key $.a.a.a = a"}));

    // Unclosed: the error is at the end, after a million open containers.
    w = walk(std::string(kDepth, '['), kDepth);
    EXPECT_FALSE(w.outcome.complete);
    EXPECT_EQ(w.outcome.error_offset, kDepth);
    w = walk(std::string(kDepth, '[') + "}", 10);
    EXPECT_FALSE(w.outcome.complete);
    EXPECT_EQ(w.outcome.error_offset, kDepth);
}

TEST(JsonBodyWalk, ABigFlatDocument) {
    constexpr std::size_t kMembers = 200'000;
    std::string json = "{";
    for (std::size_t i = 0; i < kMembers; ++i) {
        if (i != 0) json += ',';
        json += "\"k" + std::to_string(i) + "\":[\"v" + std::to_string(i) + "\\n\"," +
                std::to_string(i) + "]";
    }
    json += "}";
    const Walked w = walk(json);
    EXPECT_TRUE(w.outcome.complete);
    ASSERT_EQ(w.lines.size(), 2 * kMembers);
    EXPECT_EQ(w.lines[0], "key $.k0 = k0");
    EXPECT_EQ(w.lines[1], "str $.k0[0] = v0\n");
    EXPECT_EQ(w.lines[2 * kMembers - 1], "str $.k199999[0] = v199999\n");

    std::string array = "[";
    for (std::size_t i = 0; i < kMembers; ++i) array += i == 0 ? "\"s\"" : ",\"s\"";
    array += "]";
    const Walked a = walk(array);
    EXPECT_TRUE(a.outcome.complete);
    ASSERT_EQ(a.lines.size(), kMembers);
    EXPECT_EQ(a.lines.back(), "str $[199999] = s");
}

// --- the three together ---------------------------------------------------------------------

// A body in any encoding reads as the same keys and strings as in UTF-8.
TEST(JsonBodyRead, EveryEncodingReadsTheSame) {
    const std::string text = R"({"naïve":["\u0027 OR 1=1","中文","😀"],"a":{"b":"<script>"}})";
    const Walked expected = walk(text);
    ASSERT_TRUE(expected.outcome.complete);
    for (const Encoding encoding : kEncodings) {
        for (const bool bom : {false, true}) {
            const std::string body = encode(text, encoding, bom);
            const Encoding detected = json_body::detect(body, "");
            EXPECT_EQ(name(detected), name(encoding));
            const json_body::Utf8Text utf8_text = json_body::to_utf8(body, detected);
            EXPECT_FALSE(utf8_text.repaired);
            const Walked w = walk(utf8_text.text);
            EXPECT_TRUE(w.outcome.complete) << name(encoding);
            EXPECT_EQ(w.lines, expected.lines) << name(encoding) << (bom ? " with mark" : "");
        }
    }
}

// Whatever the bytes, nothing fails and the text handed to the walk is valid UTF-8.
TEST(JsonBodyRead, HostileBytesNeverFail) {
    std::uint32_t state = 12345;
    const auto next = [&] {
        state = state * 1103515245u + 12345u;
        return static_cast<char>(state >> 16);
    };
    const std::string alphabet = "{}[]:,\"\\u0dD8C9e-+. \x00\x01\x80\xBF\xC3\xE2\xED\xF0\xFF"s;
    for (int round = 0; round < 2000; ++round) {
        std::string body;
        const std::size_t size = static_cast<unsigned char>(next()) % 40;
        for (std::size_t i = 0; i < size; ++i) {
            body.push_back(alphabet[static_cast<unsigned char>(next()) % alphabet.size()]);
        }
        for (const Encoding encoding : kEncodings) {
            const json_body::Utf8Text text = json_body::to_utf8(body, encoding);
            ASSERT_TRUE(utf8::is_valid(text.text)) << testing::PrintToString(body);
            Recorder recorder;
            const json_body::Outcome outcome = json_body::walk(text.text, 4, recorder);
            EXPECT_LE(outcome.error_offset, text.text.size());
            for (const std::string& line : recorder.lines) EXPECT_TRUE(utf8::is_valid(line));
        }
        Recorder recorder;
        const json_body::Outcome outcome = json_body::walk(body, 4, recorder);  // not UTF-8 at all
        EXPECT_LE(outcome.error_offset, body.size());
    }
}

}  // namespace
