// The JSON reader: error texts and positions, the callback contract, and inputs that would break
// a recursive reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/lexemes.hpp"
#include "json/parser.hpp"

namespace {

using vorelin::json::lexemes::Lexer;
using vorelin::json::lexemes::Token;
using vorelin::json::lexemes::TokenType;
using vorelin::json::parse_error::ParseError;

// Both members can be filled at once: calls made before an error stay in the list.
struct Outcome {
    std::string error;               // the ParseError details; empty on success
    std::vector<std::string> calls;  // "key a [a]", "value c [a,b]"
};

Outcome run(std::string_view input) {
    Outcome out;
    // Copies each string out as text, so the recorded calls stay readable after parse() returns
    // and its key span is gone.
    auto callback = [&](std::string_view text, std::span<const Token> keys, const Token& token,
                        bool is_value) {
        auto content = [&](const Token& t) {
            // A string token's byte range includes both quotes: skipping one byte and taking two
            // off the length leaves the content. For bytes 1 to 4, holding "a" in quotes, that is
            // one byte from offset 2. Byte offsets are needed because start and end count
            // characters.
            return std::string(text.substr(t.byte_start + 1, t.byte_end - t.byte_start - 2));
        };
        std::string call = (is_value ? "value " : "key ") + content(token) + " [";
        // On a key call the stack already ends with that key, which is why "key a [a]" names it
        // twice.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            call += (i ? "," : "") + content(keys[i]);
        }
        out.calls.push_back(call + "]");
    };
    // parse() returns an empty result on success, and then error keeps its initial empty string.
    if (auto error = vorelin::json::parser::parse(input, callback)) out.error = error->details();
    return out;
}

TEST(JsonParser, ErrorTable) {
    struct Case {
        std::string input;
        std::string error;
    };
    // Two position bases meet in this table. "Unexpected token" texts count from 1, so the x at
    // index 3 of [1,x] is at position 4, while token dumps count from 0, so the 2 in "1 2" starts
    // at 2. Such a dump is the error for a token left over after a complete document. An input
    // that stops after a colon gets the final-state text; one that stops after [1 gets the
    // unpaired one.
    const Case cases[] = {
        {"", "unexpected end of input"},
        {" \t\r\n ", "unexpected end of input"},
        {"x", "Unexpected token x in JSON at position 1"},
        {"[1,x]", "Unexpected token x in JSON at position 4"},
        {"{", "unpaired braces/brackets"},
        {"[1", "unpaired braces/brackets"},
        {"{\"a\":", "final state is not ExpectNothing"},
        {"{\"a\" 1}", "missing colon"},
        {"{1:2}", "key or close brace required"},
        {"{\"a\":1,}", "missing key"},
        {"{\"a\":1 \"b\":2}", "expected comma or right brace"},
        {"[1 2]", "expected comma or right bracket"},
        {"[1,]", "unexpected @ ExpectAtom"},
        {"{\"a\":}", "unexpected @ ExpectAtom"},
        {"]", "unexpected @ ExpectAtom"},
        {"1 2", "Token { id: Number, start: 2, end: 3, byte_start: 2, byte_end: 3 }"},
        {"01", "Token { id: Number, start: 1, end: 2, byte_start: 1, byte_end: 2 }"},
        {"{\"a\":1}}", "Token { id: CloseBrace, start: 7, end: 8, byte_start: 7, byte_end: 8 }"},
        {"\"abc", "Unexpected end of JSON input"},
        {"tru", "Unexpected end of JSON input"},
        {"-", "Unexpected end of JSON input"},
        {"1.", "Unexpected end of JSON input"},
        {"1e+", "Unexpected end of JSON input"},
        {"1e", "Unexpected end of JSON input"},
        {"\"\\", "Unexpected end of JSON input"},
        {"\"\\u12", "Unexpected end of JSON input"},
        {"\"\\u00eZ\"", "Invalid Unicode escape sequence"},
        {"\"\\x\"", "Unexpected token x in JSON at position 3"},
        {"\"a\nb\"", "Unexpected token \n in JSON at position 3"},
        {"\"\x01\"", "Unexpected token \x01 in JSON at position 2"},
        {"1x", "Unexpected token x in JSON at position 2"},
        {"-a", "Unexpected token a in JSON at position 2"},
        {"1.e5", "Unexpected token e in JSON at position 3"},
        {"1e+x", "Unexpected token x in JSON at position 4"},
        {"truE", "Unexpected token E in JSON at position 4"},
        {"nul l", "Unexpected token   in JSON at position 4"},
        {"True", "Unexpected token T in JSON at position 1"},
        {"'a'", "Unexpected token ' in JSON at position 1"},
        // Positions count characters, not bytes; a non-ASCII offender is named whole.
        {"[\"\xc3\xa9\",x]", "Unexpected token x in JSON at position 6"},
        {"\xc3\xa9", "Unexpected token \xc3\xa9 in JSON at position 1"},
        {"[\xf0\x9f\x98\x80]", "Unexpected token \xf0\x9f\x98\x80 in JSON at position 2"},
        {"\"\xc3\xa9\" 1", "Token { id: Number, start: 4, end: 5, byte_start: 5, byte_end: 6 }"},
    };
    // The input is streamed into the message because the rows share one EXPECT line, and several
    // rows expect the same error text.
    for (const Case& c : cases) EXPECT_EQ(run(c.input).error, c.error) << "input: " << c.input;
}

TEST(JsonParser, AcceptedDocuments) {
    // The bytes ef bb bf, a UTF-8 byte order mark, pass as blank space before, between and after
    // tokens. Inside strings a raw 0x7f is accepted, and hex digits may mix upper and lower case.
    const std::string accepted[] = {
        "true",
        "false",
        "null",
        "0",
        "-0",
        "-1.5e+10",
        "2E-3",
        "123",
        "[]",
        "{}",
        " [ 1 , { } , [ ] ] ",
        "\xef\xbb\xbf[]",
        "[1,\xef\xbb\xbf 2]\xef\xbb\xbf",
        "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\uABcd\"",
        "\"\x7f \xc3\xa9 \xf0\x9f\x98\x80\"",
    };
    for (const std::string& input : accepted) EXPECT_EQ(run(input).error, "") << input;
}

TEST(JsonParser, CallbacksInDocumentOrderWithKeyStack) {
    // A string outside any object has an empty key stack.
    EXPECT_EQ(run("\"a\"").calls, std::vector<std::string>{"value a []"});
    // Closing the inner object drops b, and d then takes the place of a, so the stack goes from
    // [a,b] to [d]. Array elements add no entry: "e" is reported under the key of its array.
    EXPECT_EQ(run("{\"a\":{\"b\":\"c\"},\"d\":[\"e\"]}").calls,
              (std::vector<std::string>{"key a [a]", "key b [a,b]", "value c [a,b]", "key d [d]",
                                        "value e [d]"}));
    // "w" follows a closed object in the same array and must see an empty stack, with no k left
    // behind. Within one object y replaces x rather than joining it.
    EXPECT_EQ(run("[{\"k\":[[\"v\"]]},\"w\",{\"x\":1,\"y\":\"z\"}]").calls,
              (std::vector<std::string>{"key k [k]", "value v [k]", "value w []", "key x [x]",
                                        "key y [y]", "value z [y]"}));
    // Escapes are handed over exactly as written.
    EXPECT_EQ(run("\"\\u00e9\"").calls, std::vector<std::string>{"value \\u00e9 []"});
}

TEST(JsonParser, CallbacksBeforeAnErrorStillHappen) {
    // The key c is handed over before its colon is looked for, so it appears although the document
    // fails there. A caller therefore has to wait for parse() to return before treating the calls
    // as coming from a valid document.
    const Outcome out = run("{\"a\":\"b\",\"c\" \"d\"}");
    EXPECT_EQ(out.error, "missing colon");
    EXPECT_EQ(out.calls, (std::vector<std::string>{"key a [a]", "value b [a]", "key c [c]"}));
}

TEST(JsonParser, StringsAreRangesOfTheInput) {
    const std::string input = "{\"key\":\"value\"}";
    std::vector<const char*> starts;
    auto callback = [&](std::string_view text, std::span<const Token>, const Token& token, bool) {
        // Keeps addresses instead of copies, so a callback text that was a copy of the input would
        // fail the comparison.
        starts.push_back(text.data() + token.byte_start);
    };
    ASSERT_FALSE(vorelin::json::parser::parse(input, callback));
    // The opening quotes are at bytes 1 and 7: the brace takes byte 0, the quoted key bytes 1 to 5
    // and the colon byte 6.
    EXPECT_EQ(starts, (std::vector<const char*>{input.data() + 1, input.data() + 7}));
}

TEST(JsonLexer, TokenPositions) {
    // The é is one character in two bytes, so from the end of that string on, byte offsets run one
    // ahead of character offsets: the number spans 5 to 12 in characters and 6 to 13 in bytes.
    Lexer lexer("{\"\xc3\xa9\":-12.5e3}");
    std::vector<std::string> seen;
    while (auto token = lexer.next()) seen.push_back(vorelin::json::lexemes::debug_text(*token));
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  "Token { id: OpenBrace, start: 0, end: 1, byte_start: 0, byte_end: 1 }",
                  "Token { id: String, start: 1, end: 4, byte_start: 1, byte_end: 5 }",
                  "Token { id: Colon, start: 4, end: 5, byte_start: 5, byte_end: 6 }",
                  "Token { id: Number, start: 5, end: 12, byte_start: 6, byte_end: 13 }",
                  "Token { id: CloseBrace, start: 12, end: 13, byte_start: 13, byte_end: 14 }",
              }));
}

TEST(JsonLexer, NothingAfterAnInvalidToken) {
    Lexer lexer("[x, 1]");
    EXPECT_EQ(lexer.next()->id, TokenType::OpenBracket);
    EXPECT_EQ(lexer.next()->id, TokenType::Invalid);
    EXPECT_EQ(lexer.invalid_text(), "Unexpected token x in JSON at position 2");
    // The rest of the input, ", 1]", is not read. The second call checks that the end is lasting
    // and that lexing does not resume.
    EXPECT_FALSE(lexer.next());
    EXPECT_FALSE(lexer.next());
}

TEST(JsonLexer, BytesThatAreNotUtf8DoNotBreakIt) {
    // The exports validate first; the lexer itself still must not read past its input.
    for (std::string input : {"\xff", "\"\xc3", "\xe2\x82", "[\xf0]", "\"\xf8\x88\""}) {
        Lexer lexer(input);
        // Bounds the loop should the lexer return tokens without advancing. The inputs are at most
        // four bytes long, so a count of 100 means it is stuck.
        int guard = 0;
        while (lexer.next() && ++guard < 100) {
        }
        EXPECT_LT(guard, 100);
    }
}

TEST(ParseError, DebugText) {
    EXPECT_EQ(ParseError("missing colon").debug(), "ParseError { details: \"missing colon\" }");
    EXPECT_EQ(ParseError("missing colon").display(), "missing colon");
    // debug() escapes the quote, while display() above returns the details as they are.
    EXPECT_EQ(ParseError("Unexpected token \" in JSON at position 3").debug(),
              "ParseError { details: \"Unexpected token \\\" in JSON at position 3\" }");
    EXPECT_EQ(ParseError("a\\b\nc\td\re").debug(),
              "ParseError { details: \"a\\\\b\\nc\\td\\re\" }");
    // The explicit length keeps the trailing NUL, at which a plain C string would end. NUL has its
    // short form, the other two control characters the braced hexadecimal one.
    EXPECT_EQ(ParseError(std::string("\x01\x7f\0", 3)).debug(),
              "ParseError { details: \"\\u{1}\\u{7f}\\0\" }");
    // c2 85 is the control character U+0085 and is escaped as one character, not as two bytes; the
    // printable é passes through unchanged.
    EXPECT_EQ(ParseError("\xc2\x85 \xc3\xa9").debug(),
              "ParseError { details: \"\\u{85} \xc3\xa9\" }");
}

// Deep nesting and big bodies: the stacks live on the heap.
constexpr std::size_t kDepth = 1'000'000;

TEST(JsonParser, MillionDeepArrays) {
    // The three inputs separate the end states: a value still due, everything closed, and one
    // array left open after its content was complete.
    EXPECT_EQ(run(std::string(kDepth, '[')).error, "final state is not ExpectNothing");
    EXPECT_EQ(run(std::string(kDepth, '[') + std::string(kDepth, ']')).error, "");
    EXPECT_EQ(run(std::string(kDepth, '[') + std::string(kDepth - 1, ']')).error,
              "unpaired braces/brackets");
}

TEST(JsonParser, MillionDeepObjects) {
    std::string open;
    // Each repeated piece is five bytes long, so the string grows without reallocating.
    open.reserve(kDepth * 5);
    for (std::size_t i = 0; i < kDepth; ++i) open += "{\"a\":";
    std::size_t calls = 0, deepest = 0;
    auto callback = [&](std::string_view, std::span<const Token> keys, const Token&, bool) {
        ++calls;
        // The span's size is the number of keys open at the call, which here equals the nesting
        // depth.
        deepest = std::max(deepest, keys.size());
    };
    // The input stops after the last colon, with a value due, but all its keys have been reported
    // by then.
    const auto error = vorelin::json::parser::parse(open, callback);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->details(), "final state is not ExpectNothing");

    // The callback holds both counters by reference, and the failed parse has already raised them.
    calls = deepest = 0;
    const std::string whole = open + "\"v\"" + std::string(kDepth, '}');
    EXPECT_FALSE(vorelin::json::parser::parse(whole, callback));
    // One call per key plus one for the innermost "v". No key is dropped before that value, so the
    // stack reaches the full depth.
    EXPECT_EQ(calls, kDepth + 1);
    EXPECT_EQ(deepest, kDepth);
}

TEST(JsonParser, TenMegabyteBody) {
    std::string body = "[";
    std::size_t records = 0;
    while (body.size() < 10'000'000) {
        // The old count is tested before the increment, so the first record gets no comma.
        if (records++) body += ',';
        body += "{\"id\":12345,\"name\":\"some user name\",\"tags\":[\"a\",\"b\"],\"ok\":true}";
    }
    body += ']';
    std::size_t calls = 0;
    auto callback = [&](std::string_view, std::span<const Token>, const Token&, bool) { ++calls; };
    EXPECT_FALSE(vorelin::json::parser::parse(body, callback));
    // Each record gives seven calls: the keys id, name, tags and ok, and the strings "some user
    // name", "a" and "b". The number and true cause none.
    EXPECT_EQ(calls, records * 7);
}

}  // namespace
