// The safe-header test: common values, the known-header table and each header syntax check.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/is_safe_checkers/headers/accept.hpp"
#include "core/is_safe_checkers/headers/accept_encoding_or_language.hpp"
#include "core/is_safe_checkers/headers/chars.hpp"
#include "core/is_safe_checkers/headers/content_type.hpp"
#include "core/is_safe_checkers/headers/if_none_match.hpp"
#include "core/is_safe_checkers/headers/if_or_un_modified.hpp"
#include "core/is_safe_checkers/headers/origin.hpp"
#include "core/is_safe_checkers/safe_headers.hpp"

namespace {

using vorelin::is_safe_checkers::safe_headers::is_safe;
namespace headers = vorelin::is_safe_checkers::headers;

struct Case {
    std::string_view value;
    bool safe;
};

void check_all(bool (*checker)(std::string_view), std::initializer_list<Case> cases,
               const char* what) {
    for (const Case& c : cases) {
        EXPECT_EQ(checker(c.value), c.safe) << what << ": '" << c.value << "'";
    }
}

TEST(SafeHeaders, CommonValuesAreSafeUnderAnyName) {
    const char* common[] = {"0",
                            "*/*",
                            "443",
                            "https",
                            "close",
                            "text/xml",
                            "max-age=0",
                            "text/json",
                            "Keep-Alive",
                            "keep-alive",
                            "$Version=1",
                            "gzip,deflate",
                            "gzip, deflate",
                            "application/xml",
                            "gzip, deflate, br",
                            "gzip, deflate, sdch",
                            "application/x-www-form-urlencoded"};
    for (const char* v : common) {
        EXPECT_TRUE(is_safe("X-Custom", v)) << v;
        EXPECT_TRUE(is_safe("User-Agent", v)) << v;
    }
    // Exact and case-sensitive: near misses are not common values.
    for (const char* v : {"Gzip, deflate", "KEEP-ALIVE", "gzip, deflate ", " 0", "00", "Close"}) {
        EXPECT_FALSE(is_safe("X-Custom", v)) << v;
    }
}

TEST(SafeHeaders, NameLookupLowersOnlyAsciiLetters) {
    EXPECT_TRUE(is_safe("Content-Type", "application/json"));
    EXPECT_TRUE(is_safe("CONTENT-TYPE", "application/json"));
    EXPECT_TRUE(is_safe("content-type", "application/json"));
    // Blanks are not trimmed and unknown names are never safe.
    EXPECT_FALSE(is_safe("Content-Type ", "application/json"));
    EXPECT_FALSE(is_safe(" Host", "example.com"));
    EXPECT_FALSE(is_safe("X-Custom", "application/json"));
    EXPECT_FALSE(is_safe("", "application/json"));
    EXPECT_FALSE(is_safe(std::string(200, 'a'), "application/json"));
}

TEST(SafeHeaders, EveryKnownNameReachesItsChecker) {
    struct Row {
        const char* name;
        const char* passing;
        const char* failing;
    };
    const Row rows[] = {
        {"Accept-Language", "en-US,en;q=0.9", "de;q=0.75"},
        {"Content-Language", "de-DE", "de_DE"},
        {"Accept-Encoding", "gzip, br", "gzip;level=1"},
        {"Content-Encoding", "br", "b r;"},
        {"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT", "Sun, 6 Nov 1994 08:49:37 GMT"},
        {"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:37 GMT", "yesterday"},
        {"Content-Type", "text/plain; charset=utf-8", "text/"},
        {"Content-Length", "1024", "12a"},
        {"Origin", "https://example.com:8443", "null"},
        {"Host", "www.example.com:8080", "www.example.com/x"},
        {"Accept", "text/html,application/xhtml+xml", "text/html;level=1"},
        {"Authorization", "Basic dXNlcjpwYXNz==", "Bearer abc.def"},
        {"If-None-Match", "W/\"123-456\"", "\"123\""},
        {"Pragma", "no-cache", "no cache"},
        {"Connection", "Upgrade", "keep-alive, Upgrade"},
    };
    for (const Row& r : rows) {
        EXPECT_TRUE(is_safe(r.name, r.passing)) << r.name << ": " << r.passing;
        EXPECT_FALSE(is_safe(r.name, r.failing)) << r.name << ": " << r.failing;
    }
}

TEST(SafeHeaders, CharacterClassesHoldExactlyTheirBytes) {
    namespace chars = headers::chars;
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        const bool digit = b >= '0' && b <= '9';
        EXPECT_EQ(chars::is_letter(c), letter) << b;
        EXPECT_EQ(chars::is_digit(c), digit) << b;
        EXPECT_EQ(chars::is_alnum(c), letter || digit) << b;
        EXPECT_EQ(chars::is_blank(c), b == ' ') << b;
        const std::pair<std::uint16_t, char> single[] = {
            {chars::HYPHEN, '-'}, {chars::PLUS, '+'},   {chars::DOT, '.'},   {chars::COLON, ':'},
            {chars::SLASH, '/'},  {chars::EQUALS, '='}, {chars::BLANK, ' '},
        };
        for (const auto& [bit, member] : single) EXPECT_EQ(chars::in(c, bit), c == member) << b;
        EXPECT_EQ(chars::in(c, chars::ALNUM | chars::HYPHEN | chars::DOT),
                  letter || digit || c == '-' || c == '.')
            << b;
    }
}

TEST(SafeHeaders, NameCaseIsFoldedForExactlyTheLettersAToZ) {
    // Every byte of every known name replaced by each of the 256 byte values: the name is known
    // exactly when its ASCII lower-case form is, so only A-Z count as their lower-case letters
    // (never '@', '[', '`', '{' or a byte above 127, which differ from a letter in one bit).
    const std::pair<const char*, const char*> rows[] = {
        {"host", "www.example.com"},
        {"origin", "https://example.com"},
        {"accept", "text/html"},
        {"pragma", "no-cache"},
        {"connection", "Upgrade"},
        {"content-type", "text/plain"},
        {"authorization", "Basic dXNlcjpwYXNz"},
        {"if-none-match", "W/\"1\""},
        {"content-length", "12"},
        {"accept-language", "en-US"},
        {"accept-encoding", "br"},
        {"content-language", "de-DE"},
        {"content-encoding", "br"},
        {"if-modified-since", "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"if-unmodified-since", "Sun, 06 Nov 1994 08:49:37 GMT"},
    };
    const auto lower = [](std::string text) {
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return text;
    };
    for (const auto& [name, value] : rows) {
        ASSERT_TRUE(is_safe(name, value)) << name;
        std::string upper = name;
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        EXPECT_TRUE(is_safe(upper, value)) << upper;
        const std::string original = name;
        for (std::size_t i = 0; i < original.size(); ++i) {
            for (int b = 0; b < 256; ++b) {
                std::string changed = original;
                changed[i] = static_cast<char>(b);
                EXPECT_EQ(is_safe(changed, value), is_safe(lower(changed), value))
                    << name << " byte " << i << " = " << b;
                EXPECT_EQ(is_safe(changed, value), lower(changed) == original)
                    << name << " byte " << i << " = " << b;
            }
        }
    }
}

TEST(SafeHeaders, CharacterSetChecks) {
    struct Row {
        const char* name;
        const char* value;
        bool safe;
    };
    const Row rows[] = {
        {"Content-Length", "", true},
        {"Content-Length", "1024", true},
        {"Content-Length", "12a", false},
        {"Content-Length", " 12", false},
        {"Content-Length", "\xd9\xa3", false},  // a non-ASCII digit
        {"Host", "", true},
        {"Host", "a-b.c:80", true},
        {"Host", "a b", false},
        {"Host", "a_b", false},
        {"Authorization", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", true},
        {"Authorization", "Bearer a.b.c", false},
        {"Authorization", "Bearer a-b", false},
        {"Authorization", "Basic\tabc", false},
        {"Pragma", "", true},
        {"Pragma", "no-cache", true},
        {"Pragma", "no-cache;", false},
        {"Connection", "Keep-Alive2", true},
        {"Connection", "close,", false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(is_safe(r.name, r.value), r.safe) << r.name << ": '" << r.value << "'";
    }
}

TEST(HeaderCheckers, IfOrUnModified) {
    check_all(headers::if_or_un_modified::is_safe,
              {
                  {"Sun, 06 Nov 1994 08:49:37 GMT", true},
                  {"   Sun, 06 Nov 1994 08:49:37 GMT", true},
                  {"Sun, 06 Nov 1994 08:49:37 G M T  ", true},
                  {"Sun, 06 Nov 1994 08:49:37  GMT", true},
                  {"Xyz, 99 Abc 0000 99:99:99 QQQ", true},  // names and ranges are not checked
                  {"", false},
                  {"Sun, 6 Nov 1994 08:49:37 GMT", false},
                  {"Sunday, 06-Nov-94 08:49:37 GMT", false},
                  {"Sun, 06 Nov 1994 08:49:37 +0000", false},
                  {"Sun, 06 Nov 1994 08:49:37 GMTX", false},
                  {"Sun, 06 Nov 1994 08:49:37 GM", false},
                  {"Sun, 06 Nov 1994 08:49:37GMT", false},
                  {"Sun,  06 Nov 1994 08:49:37 GMT", false},
                  {"\tSun, 06 Nov 1994 08:49:37 GMT", false},
                  {"Sun, 06 Nov 1994 08:49:37 GMT\t", false},
              },
              "if_or_un_modified");
}

TEST(HeaderCheckers, Origin) {
    check_all(headers::origin::is_safe,
              {
                  {"https://example.com", true},
                  {"http://localhost:3000", true},
                  {"https://a-b.example.org:8443", true},
                  {"http://", true},
                  {"https://", true},
                  {"https:/", false},
                  {"null", false},
                  {"", false},
                  {"https://exa_mple.com", false},
                  {"https://example.com/", false},
                  {"ftp://example.com", false},
                  {"HTTPS://example.com", false},
                  {"https://ex\xc3\xa4mple.com", false},
              },
              "origin");
}

TEST(HeaderCheckers, IfNoneMatch) {
    check_all(headers::if_none_match::is_safe,
              {
                  {"*", true},
                  {"W/\"123-456\"", true},
                  {"W/\"", true},
                  {"W/\"\"\"", true},
                  {"\"123-456\"", false},
                  {"W/\"abc123\"", false},
                  {"W/\"12\", W/\"34\"", false},
                  {"w/\"1\"", false},
                  {"**", false},
                  {"", false},
                  {"W/", false},
              },
              "if_none_match");
}

TEST(HeaderCheckers, ContentType) {
    check_all(headers::content_type::is_safe,
              {
                  {"", true},
                  {"   ", true},
                  {"application/json", true},
                  {"text/plain; charset=utf-8", true},
                  {"text/plain; charset=\"utf-8\"", true},
                  {"multipart/form-data; boundary=----abc123", true},
                  {"text/*", true},
                  {"text/plain ;", true},
                  {"text/plain; a=\"x\\\"y\"", true},    // escaped quote stays inside
                  {"text/plain; a=\"\xc3\xa9\"", true},  // non-ASCII inside quotes
                  {"application/x+y-z; a=1; b=2", true},
                  {"text/", false},
                  {"application/vnd.api+json", false},
                  {"text/plain; charset=\"utf-8", false},  // unterminated quote
                  {"text/plain; a=\"x\\\"", false},        // the only closing quote is escaped
                  {"1text/plain", false},
                  {"text/1plain", false},
                  {"text/plain; 1a=b", false},
                  {"text/plain; a=", false},
                  {"text/plain; a", false},
                  {"text/plain, text/html", false},
                  {"text/plain\t", false},
                  {"text/pl\xc3\xa4in", false},
              },
              "content_type");
}

TEST(HeaderCheckers, AcceptEncodingOrLanguage) {
    check_all(headers::accept_encoding_or_language::is_safe,
              {
                  {"", true},
                  {"en-US,en;q=0.9", true},
                  {"de;q=0.05", true},
                  {"de;q=0.8", true},
                  {"de;q=0.10", true},
                  {"de;q=1.000", true},
                  {"de;q=1", true},
                  {"de;q=0.", true},
                  {"de;  q=0.5", true},
                  {"*", true},
                  {"*;q=0", true},
                  {"gzip, deflate, br, zstd", true},
                  {", ,en", true},
                  {"de;q=0.75", false},
                  {"de;q=0.85", false},
                  {"de;q=0.50", false},
                  {"de;q=0.25", false},
                  {"de;q=0.0001", false},
                  {"de;q=1.5", false},
                  {"de;q=2", false},
                  {"de;q=", false},
                  {"de;q", false},
                  {"de;", false},
                  {"en; q =0.5", false},
                  {"en;q= 0.5", false},
                  {"en;Q=0.5", false},
                  {"en;q=0.5;q=0.5", false},
                  {"en;level=1", false},
                  {"1en", false},
                  {"en_US", false},
                  {"*x", false},
              },
              "accept_encoding_or_language");
}

TEST(HeaderCheckers, Accept) {
    check_all(headers::accept::is_safe,
              {
                  {"", true},
                  {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", true},
                  {"text/html;q=", true},
                  {"text/html;q=.", true},
                  {"text/html;q=0.8;q=0.5", true},
                  {"text/html;q=1.000", true},
                  {"text/html;q=0.05", true},
                  {"image/avif,image/webp,*/*", true},
                  {"text/html ; q=0.5", true},
                  {"+x/-y", true},
                  {"text/html;level=1", false},
                  {"application/vnd.ms-excel", false},
                  {"text/html;q=0.85", false},
                  {"text/html;q=1.5", false},
                  {"text/html;q=2", false},
                  {"text/html;q", false},
                  {"text/html;", false},
                  {"text", false},
                  {"text/", false},
                  {"*", false},
                  {"*/", false},
                  {"*/1html", false},
                  {"*/html1", true},
                  {"text/1html", false},
              },
              "accept");
}

}  // namespace
