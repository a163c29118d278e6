#include "core/evaluation/rules/reflected_xss/html_unescape.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/utf8.hpp"

namespace vorelin::evaluation::rules::reflected_xss::html_unescape {
namespace {

struct NamedReference {
    std::string_view name;
    std::string_view upper;  // the all-capitals spelling that is also accepted, if any
    char character;
};

constexpr std::array<NamedReference, 24> NAMED_REFERENCES = {{
    {"lt", "LT", '<'},     {"gt", "GT", '>'},     {"amp", "AMP", '&'},    {"tab", "TAB", '\t'},
    {"num", "NUM", '#'},   {"quot", "QUOT", '"'}, {"apos", "APOS", '\''}, {"lpar", "LPAR", '('},
    {"rpar", "RPAR", ')'}, {"plus", "PLUS", '+'}, {"semi", "SEMI", ';'},  {"lsqb", "LSQB", '['},
    {"rsqb", "RSQB", ']'}, {"lcub", "LCUB", '{'}, {"rcub", "RCUB", '}'},  {"comma", "", ','},
    {"colon", "", ':'},    {"period", "", '.'},   {"lbrack", "", '['},    {"rbrack", "", ']'},
    {"equals", "", '='},   {"lbrace", "", '{'},   {"rbrace", "", '}'},    {"percent", "", '%'},
}};

// The ";" of a named reference must come within this many characters of the name's first letter.
constexpr std::size_t NAME_WINDOW = 8;
constexpr std::uint32_t MAX_SCALAR = 0x10FFFF;

bool is_ascii_letter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int digit_value(unsigned char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A recognised reference: the bytes [start, end) of the text stand for `value`.
struct Reference {
    std::size_t end = 0;
    char32_t value = 0;
};

// The named reference whose first letter is at `s`.
std::optional<Reference> named_at(std::string_view text, std::size_t s) {
    const std::size_t limit = std::min(text.size(), s + NAME_WINDOW + 1);
    for (std::size_t i = s; i < limit; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) return std::nullopt;
        if (c != ';') continue;
        const std::string_view name = text.substr(s, i - s);
        for (const NamedReference& ref : NAMED_REFERENCES) {
            if (name == ref.name || (!ref.upper.empty() && name == ref.upper)) {
                return Reference{i + 1, static_cast<char32_t>(ref.character)};
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// The numeric reference whose "#" is at `h`.
std::optional<Reference> numeric_at(std::string_view text, std::size_t h) {
    std::size_t i = h + 1;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t first_digit = i;
    std::uint32_t value = 0;
    while (i < text.size()) {
        const int d = digit_value(static_cast<unsigned char>(text[i]), hex);
        if (d < 0) break;
        // Saturate above the largest scalar value: leading zeros are allowed, so the digit run
        // may be arbitrarily long.
        if (value <= MAX_SCALAR) value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        ++i;
    }
    if (i == first_digit || i == text.size()) return std::nullopt;
    const auto terminator = static_cast<unsigned char>(text[i]);
    if (terminator >= 0x80) return std::nullopt;
    if (value > MAX_SCALAR || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return Reference{terminator == ';' ? i + 1 : i, static_cast<char32_t>(value)};
}

}  // namespace

std::optional<std::string> unescape_html(std::string_view text) {
    std::optional<std::string> out;
    std::size_t last = 0;
    std::size_t p = text.find('&');
    while (p != std::string_view::npos) {
        // ASCII characters that are neither letters nor "#" are passed over and belong to the
        // reference if one is recognised ("& amp;" is one reference).
        std::size_t r = p + 1;
        while (r < text.size()) {
            const auto c = static_cast<unsigned char>(text[r]);
            if (c >= 0x80 || c == '#' || is_ascii_letter(c)) break;
            ++r;
        }
        std::optional<Reference> ref;
        if (r < text.size()) {
            const auto c = static_cast<unsigned char>(text[r]);
            if (c == '#') {
                ref = numeric_at(text, r);
            } else if (c < 0x80) {
                ref = named_at(text, r);
            }
        }
        if (!ref) {
            // Every "&" before `r` passes over to the same character and fails the same way, so
            // the search resumes at `r`: this keeps a long run of "&" linear.
            p = text.find('&', r);
            continue;
        }
        if (!out) {
            out.emplace();
            out->reserve(text.size());  // a reference is never shorter than its character
        }
        out->append(text.substr(last, p - last));
        platform::utf8::append(*out, ref->value);
        last = ref->end;
        p = text.find('&', ref->end);
    }
    if (out) out->append(text.substr(last));
    return out;
}

}  // namespace vorelin::evaluation::rules::reflected_xss::html_unescape
