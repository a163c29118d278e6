// Word boundaries in the compile function: expressions assembled from pieces that put \b and \B
// beside every kind of neighbour, searched in UTF-8 texts. The same expressions check the
// necessary conditions read off their syntax (lead screens, required literals).
//
// On ASCII text a Unicode boundary is RE2's own, so there the rewritten expression must find
// exactly what RE2 finds with the expression as written: same answer, same span. On any text,
// `search` and `find` agree, a span lies inside the text, and the rewriting leaves nothing to
// rewrite.
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "fuzz_support.hpp"
#include "platform/ascii.hpp"
#include "platform/regex.hpp"
#include "platform/regex_literals.hpp"

namespace {

constexpr const char* kPieces[] = {
    "\\b", "\\B", "cat",     "\xC3\xA9", "[^;]",   "[a;]", "(?:a|;)", "(?:ls|sh)",  "\\s*",
    ";",   "x?",  "a+",      "(",        ")",      "|",    "(?i)",    "^",          "$",
    "\\w", "\\W", ".",       "_",        "1",      "(?:",  "[\\w]",   "(?m)",       "\\A",
    "\\z", " ",   "[^\\w;]", "(?:x)?",   "(?s:.)", "if",   "\\(",     "(?:;|eval)", "(?:ab|c\\w*)",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t count = std::min<size_t>(data[0] % 12, size - 1);
    std::string pattern;
    for (size_t i = 1; i <= count; ++i) pattern += kPieces[data[i] % std::size(kPieces)];
    // Texts are UTF-8, as every caller hands them over.
    const std::string_view text = fuzz_support::utf8_prefix(data + 1 + count, size - 1 - count);

    // Compiling dominates a run; the pieces make few distinct expressions, so each is compiled
    // once.
    static std::map<std::string, std::shared_ptr<const re2::RE2>> compiled;
    if (compiled.size() > 1000) compiled.clear();  // each holds large Unicode classes
    auto [at, added] = compiled.try_emplace(pattern);
    if (added) {
        try {
            at->second = vorelin::platform::regex::compile(pattern);
        } catch (const vorelin::platform::regex::CompileError&) {
        }
    }
    const std::shared_ptr<const re2::RE2> re = at->second;
    if (!re) return 0;
    const auto again = vorelin::platform::regex::rewrite_word_boundaries(re->pattern());
    fuzz_support::check(again.pattern == re->pattern() && !again.context_groups);

    const auto found = vorelin::platform::regex::find(*re, text);
    fuzz_support::check(found.has_value() == vorelin::platform::regex::search(*re, text));
    if (found) {
        fuzz_support::check(found->data() >= text.data() &&
                            found->data() + found->size() <= text.data() + text.size());
        const auto start = static_cast<size_t>(found->data() - text.data());
        const auto same = vorelin::platform::regex::find(*re, text, start);
        fuzz_support::check(same && same->data() == found->data() && same->size() == found->size());
    }

    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) return 0;
    static std::map<std::string, std::unique_ptr<const re2::RE2>> written;
    if (written.size() > 1000) written.clear();
    auto& as_written = written[pattern];
    if (!as_written) {
        re2::RE2::Options options;
        options.set_log_errors(false);
        as_written = std::make_unique<const re2::RE2>(
            vorelin::platform::regex::rewrite_unicode_classes(pattern), options);
    }
    if (!as_written->ok()) return 0;
    re2::StringPiece expected;
    const bool matched =
        as_written->Match(text, 0, text.size(), re2::RE2::UNANCHORED, &expected, 1);
    fuzz_support::check(matched == found.has_value());
    if (!matched) return 0;
    fuzz_support::check(found->data() == expected.data() && found->size() == expected.size());

    // Nor do the expression's necessary conditions turn a match away: its lead screen and its
    // required literals (lower case, found ignoring case).
    if (const auto screen = vorelin::platform::regex::lead_screen(pattern)) {
        fuzz_support::check(screen->admits(text));
    }
    if (const auto clauses = vorelin::platform::regex::required_literals(pattern)) {
        std::string lower(text);
        for (char& c : lower) c = vorelin::platform::ascii::to_lower(c);
        for (const auto& clause : *clauses) {
            fuzz_support::check(std::any_of(clause.begin(), clause.end(), [&](const auto& t) {
                return lower.find(t) != std::string::npos;
            }));
        }
    }
    return 0;
}
