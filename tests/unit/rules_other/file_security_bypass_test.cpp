#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/evaluation/rules/path_traversal/semantic_file_security_bypass.hpp"

namespace {

using namespace vorelin::evaluation::rules::path_traversal::semantic_file_security_bypass;

TEST(NormalizePath, Steps) {
    struct Case {
        std::string_view path;
        std::optional<std::string> expected;  // nothing: the path climbs above its start
    };
    const Case cases[] = {
        {"/a/b/../c", "/a/c"},
        {"a../b", "a.b"},
        {"x/etc/passwd/..", "x/etc/passwd"},  // pending dots dropped, nothing climbed
        {"C:\\etc\\passwd", "C:/etc/passwd"},
        {"/var/www/../../etc/passwd", "/etc/passwd"},
        {"/etc//./passwd", "/etc/passwd"},
        {"./x", "x"},
        {".hidden/.x", ".hidden/.x"},
        {"a/...b", "a/...b"},
        {"/a/./././b//", "/a/b"},
        {"a/../b", "b"},  // climbing to the start drops it with its separator
        {"/a/../b", "/b"},
        // The text behind the last separator stays when the component before it is dropped.
        {"/a/b.../x", "/b.x"},
        // Leading white space is skipped, later white space is ordinary, trailing is trimmed.
        {" \t\u3000/proc/self/environ", "/proc/self/environ"},
        {"/my files/a b.txt", "/my files/a b.txt"},
        {"/etc/passwd/. \u2028", "/etc/passwd"},
        // One non-ASCII character is one character, whatever its byte length.
        {"\u00e9/../x", "x"},
        {"", ""},
        {"///", ""},
        {"../etc/passwd", std::nullopt},
        {"/../etc/passwd", std::nullopt},
        {"../../etc/passwd", std::nullopt},
        {"a/../../etc/passwd", std::nullopt},
        {"....//x", std::nullopt},
        {" ../x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_path(c.path), c.expected) << c.path;
}

// The normalisation step by step on code points, positions and all, exactly as the algorithm
// reads; the library's version keeps pieces instead so that it stays linear.
std::optional<std::u32string> reference_normalize(std::u32string path) {
    auto white = [](char32_t c) { return c == U' ' || c == U'\t' || c == U'\u3000'; };
    std::size_t i = 0;
    while (i < path.size() && white(path[i])) ++i;
    std::u32string out;
    std::vector<std::size_t> seps;
    std::size_t dots = 0;
    char32_t prev = path.empty() ? 0 : path[0];
    for (; i < path.size(); ++i) {
        const char32_t c = path[i];
        if (c == U'.') {
            if (out.empty() || prev == U'/' || prev == U'\\' || prev == U'.') {
                ++dots;
            } else {
                out += U'.';
                prev = U'.';
            }
        } else if (c == U'/' || c == U'\\') {
            if (dots >= 2) {
                if (seps.empty()) return std::nullopt;
                if (seps.size() == 1) {
                    if (out.size() == 1) return std::nullopt;
                    out.erase(0, seps[0] + 1);
                    seps.clear();
                } else {
                    const std::size_t from = seps[seps.size() - 2], to = seps.back();
                    out.erase(from, to - from);
                    seps.pop_back();
                }
            } else if (dots == 0 && !(!seps.empty() && seps.back() == out.size() - 1)) {
                out += U'/';
                seps.push_back(out.size() - 1);
                prev = U'/';
            }
            dots = 0;
        } else {
            out.append(dots, U'.');
            out += c;
            dots = 0;
            prev = c;
        }
    }
    while (!out.empty() &&
           (out.back() == U'.' || out.back() == U'/' || out.back() == U'\\' || white(out.back()))) {
        out.pop_back();
    }
    return out;
}

std::string to_utf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

TEST(NormalizePath, AgreesWithTheStepByStepReading) {
    const char32_t alphabet[] = {U'.', U'.', U'/',      U'/', U'\\',
                                 U'a', U'b', U'\u00e9', U' ', U'\u3000'};
    std::mt19937 rng(20240613);
    for (int n = 0; n < 50000; ++n) {
        std::u32string path(rng() % 14, U'a');
        for (char32_t& c : path) c = alphabet[rng() % std::size(alphabet)];
        const auto expected = reference_normalize(path);
        const auto got = normalize_path(to_utf8(path));
        ASSERT_EQ(got.has_value(), expected.has_value()) << to_utf8(path);
        if (got) {
            ASSERT_EQ(*got, to_utf8(*expected)) << to_utf8(path);
        }
    }
}

TEST(NormalizePath, HugeAndDeepPathsInOnePass) {
    // A long last component followed by many parent steps: each step drops a component without
    // moving the text behind it.
    std::string path = "/";
    for (int i = 0; i < 100000; ++i) path += "d/";
    path += std::string(1 << 20, 'x') + ".";
    for (int i = 0; i < 99999; ++i) path += "../";
    const auto normalized = normalize_path(path);
    ASSERT_TRUE(normalized);
    // The first "d" and the long component remain; the trailing dot is trimmed.
    EXPECT_EQ(normalized->size(), 3 + (1u << 20));
    EXPECT_EQ(normalized->substr(0, 4), "/d/x");

    EXPECT_FALSE(normalize_path(std::string(3 << 20, '.') + "/"));
    EXPECT_EQ(normalize_path(std::string(1 << 20, '/') + "etc"), "/etc");
}

TEST(FileSecurityBypass, Verdicts) {
    struct Case {
        std::string_view path;
        bool plain;   // is_custom_code false
        bool custom;  // is_custom_code true
    };
    const Case cases[] = {
        {"", false, false},
        {"report.pdf::$DATA", true, true},
        {"shell.php::$Index", true, true},
        {"dir::$INDEX_ALLOCATION", false, false},  // "::$Index" is case-sensitive
        {"file.txt::$data", false, false},
        {"/etc/passwd", false, true},
        {"/etc//./passwd", false, true},
        {"\\etc\\passwd", false, true},
        {" /proc/self/environ", false, true},
        {"/ETC/PASSWD", false, false},
        {"../../etc/passwd", false, false},  // climbs above its start: abandoned
        {"/../etc/passwd", false, false},
        {"a/../../etc/passwd", false, false},
        {"x/etc/passwd/..", false, true},
        {"/var/www/../../etc/passwd", false, true},
        {"/var/www/uploads/../../../etc/shadow", false, true},
        {"/etc/hosts", false, true},
        {"etc/groups", false, true},
        {"/etc/group", false, false},
        {"/etc/gshadow", false, true},
        {"C:\\Users\\bob\\ntuser.dat", false, true},
        {"C:\\Users\\bob\\NTUSER.DAT", false, false},
        {"/proc/self", false, true},
        {"/proc/1/environ", false, false},
        {"/var/www/html/index.php", false, false},
        {"uploads/2024/photo.jpg", false, false},
        // Windows system files: "/" separators after normalisation, letter case ignored.
        {"C:\\Windows\\win.ini", false, true},
        {"c:/WINDOWS/WIN.INI", false, true},
        {"C:\\windows\\system32\\config\\SAM", false, true},
        {"C:\\Windows\\Repair\\sam", false, true},
        {"C:\\windows\\system32", false, false},  // trailing separator trimmed: no "system32/"
        {"C:\\windowsold\\win.ini", false, false},
        {"C:\\inetpub\\..\\..\\windows\\win.ini", false, false},  // climbs above "C:"
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_dangerous_path(c.path, false), c.plain) << c.path;
        EXPECT_EQ(is_dangerous_path(c.path, true), c.custom) << c.path;
    }
}

}  // namespace
