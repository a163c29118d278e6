/*
 * Decides from the text around a keyword occurrence whether that occurrence counts, and holds the
 * UTF-8 reader this needs. Each match function first passes the occurrence through
 * check_occurrence, then looks backwards for "<", compares the occurrence's own bytes, or examines
 * what follows. read_char is the one decoder: is_boundary and char_before build on it, so reading
 * forwards and backwards splits malformed text alike. The expressions used here are compiled on
 * first use and kept.
 */
#include "core/evaluation/rules/reflected_xss/match_functions.hpp"

#include <re2/re2.h>

#include <memory>
#include <string>

#include "core/error.hpp"
#include "platform/regex.hpp"
#include "platform/unicode.hpp"

namespace vorelin::evaluation::rules::reflected_xss::match_functions {
namespace {

using platform::unicode::is_white_space;

constexpr float MATCH = 90.0f;
constexpr float NO_MATCH = 0.0f;

// A CompileError becomes an internal failure that names the expression; other exceptions pass
// through unchanged.
std::shared_ptr<const re2::RE2> compile_expression(std::string_view name,
                                                   std::string_view pattern) {
    try {
        return platform::regex::compile(pattern);
    } catch (const platform::regex::CompileError& e) {
        fail(std::string(name) + " does not compile: " + e.what());
    }
}

// Optional white space, ".", optional white space, a name of three or more word characters,
// optional white space, then a call: "(" or a template literal.
const re2::RE2& normal_method_call() {
    // The static is initialised once, even under concurrent first calls, and holds its shared_ptr
    // until the program ends, so the returned reference stays valid. If compiling throws, it stays
    // unset and the next call tries again.
    static const auto NORMAL_METHOD_CALL =
        compile_expression("NORMAL_METHOD_CALL", R"re(^\s*\.\s*\w{3,}\s*[(`])re");
    return *NORMAL_METHOD_CALL;
}

const re2::RE2& prop_method_call_start() {
    // The trailing \s* takes in white space after the bracket, so the match ends where the first
    // literal has to start.
    static const auto PROP_METHOD_CALL_START =
        compile_expression("PROP_METHOD_CALL_START", R"re(^\s*\[\s*)re");
    return *PROP_METHOD_CALL_START;
}

const re2::RE2& prop_method_call_end() {
    static const auto PROP_METHOD_CALL_END =
        compile_expression("PROP_METHOD_CALL_END", R"re(^\s*\])re");
    return *PROP_METHOD_CALL_END;
}

// Is `pos` where a character starts (or the end of the text)? Characters are read as read_char
// reads them, so a stray byte of malformed text is a character of its own.
bool is_boundary(std::string_view text, std::size_t pos) {
    // Position 0 and the end of the text are boundaries; a position past the end is not.
    if (pos == 0 || pos >= text.size()) return pos <= text.size();
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) return true;
    // A continuation byte is inside a character only if the lead byte before it decodes to a
    // sequence reaching past `pos`. In C3 A9, position 1 gives back = 1 and len = 2, so it is no
    // boundary; in 61 80, len is 1 and it is.
    for (std::size_t back = 1; back <= 3 && back <= pos; ++back) {
        const auto b = static_cast<unsigned char>(text[pos - back]);
        if ((b & 0xC0) != 0x80) {
            std::size_t len = 0;
            read_char(text, pos - back, len);
            return len <= back;
        }
    }
    return true;
}

// Also rejects empty occurrences and ends past the text, so callers can take substr at `start` or
// `end` without a range check.
void check_occurrence(std::string_view text, std::size_t start, std::size_t end) {
    if (start < end && is_boundary(text, start) && is_boundary(text, end)) return;
    fail("keyword occurrence is not on character boundaries of the text");
}

// The character that ends at byte `end` (end > 0), and where it starts. A malformed sequence
// reads as U+FFFD.
char32_t char_before(std::string_view text, std::size_t end, std::size_t& start) {
    start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    std::size_t len = 0;
    const char32_t c = read_char(text, start, len);
    // The character must end exactly at `end`. For 3C 80 the walk back stops at "<", whose length
    // 1 falls short of 2, so the stray 80 is reported instead of a "<" that is not adjacent.
    if (start + len == end) return c;
    start = end - 1;
    return 0xFFFD;
}

}  // namespace

char32_t read_char(std::string_view text, std::size_t pos, std::size_t& len) {
    constexpr char32_t REPLACEMENT = 0xFFFD;
    const auto lead = static_cast<unsigned char>(text[pos]);
    // Set before any return, so a malformed byte still moves the caller on by one.
    len = 1;
    if (lead < 0x80) return lead;
    std::size_t need = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return REPLACEMENT;
    }
    if (text.size() - pos < need) return REPLACEMENT;
    for (std::size_t k = 1; k < need; ++k) {
        const auto b = static_cast<unsigned char>(text[pos + k]);
        if ((b & 0xC0) != 0x80) return REPLACEMENT;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // `min` rejects overlong forms, such as E0 80 80, which decodes to 0; surrogates and values
    // above 0x10FFFF are rejected too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return REPLACEMENT;
    len = need;
    return cp;
}

float is_tag_name(std::string_view, std::string_view text, std::size_t start, std::size_t end,
                  MatchScratch*) {
    check_occurrence(text, start, end);
    // A tag name needs a character after it, and read_char must not be called at the end of the
    // text.
    if (end == text.size()) return NO_MATCH;
    std::size_t len = 0;
    const char32_t after = read_char(text, end, len);
    if (after != '>' && !is_white_space(after)) return NO_MATCH;
    // Only white space may stand between "<" and the tag name; white space at the very start of
    // the text means there is no "<".
    std::size_t at = start;
    // In "< script>" the walk from 2 reads a space, then "<" at 0, and matches. In "</script>" it
    // meets "/" first and gives up.
    while (at > 0) {
        std::size_t prev = 0;
        const char32_t c = char_before(text, at, prev);
        if (c == '<') return MATCH;
        if (!is_white_space(c) || prev == 0) return NO_MATCH;
        at = prev;
    }
    return NO_MATCH;
}

float ensure_case_sensitive(std::string_view keyword, std::string_view text, std::size_t start,
                            std::size_t end, MatchScratch*) {
    check_occurrence(text, start, end);
    // Occurrences come from a case-insensitive search, so the bytes are compared again here.
    return text.substr(start, end - start) == keyword ? MATCH : NO_MATCH;
}

float is_object_method_call(std::string_view, std::string_view text, std::size_t start,
                            std::size_t end, MatchScratch* scratch) {
    check_occurrence(text, start, end);
    const std::string_view rest = text.substr(end);
    if (platform::regex::search(normal_method_call(), rest)) return MATCH;

    const auto bracket = platform::regex::find(prop_method_call_start(), rest);
    if (!bracket) return NO_MATCH;
    // Turns the end of the bracket match into an offset in the whole text. For window["alert"] the
    // occurrence ends at 6 and the content starts at 7.
    const std::size_t content =
        end + static_cast<std::size_t>(bracket->data() - rest.data()) + bracket->size();
    if (content == text.size()) return NO_MATCH;

    // Scans the whole text from an absolute offset, not `rest`, so the offsets given to a shared
    // memo mean the same for every occurrence.
    const auto last_end =
        js_string_parser::scan_from(text, content, scratch != nullptr ? &scratch->scans : nullptr);
    if (!last_end) return NO_MATCH;
    // Only the closing bracket is required; what follows it is not examined.
    return platform::regex::search(prop_method_call_end(), text.substr(*last_end)) ? MATCH
                                                                                   : NO_MATCH;
}

// Calling each accessor runs its static initialiser, so a bad expression fails here and not during
// a check.
void prepare() {
    (void)normal_method_call();
    (void)prop_method_call_start();
    (void)prop_method_call_end();
}

}  // namespace vorelin::evaluation::rules::reflected_xss::match_functions
