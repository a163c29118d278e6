#include "platform/regex.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <atomic>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/utf8.hpp"

namespace vorelin::platform::regex {
namespace {

// Unicode White_Space as class contents.
constexpr std::string_view kSpaceItems =
    "\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}";
// Everything but Unicode White_Space, as class contents.
constexpr std::string_view kNonSpaceItems =
    "\\x{0}-\\x{8}\\x{E}-\\x{1F}\\x{21}-\\x{84}\\x{86}-\\x{9F}\\x{A1}-\\x{167F}\\x{1681}-\\x{1FFF}"
    "\\x{200B}-\\x{2027}\\x{202A}-\\x{202E}\\x{2030}-\\x{205E}\\x{2060}-\\x{2FFF}"
    "\\x{3001}-\\x{10FFFF}";
constexpr std::string_view kWordItems = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";

// Everything but word characters, as class contents (RE2 cannot negate a property union inside
// a class, so the complement is spelled out as ranges, computed once when first needed).
const std::string& non_word_items() {
    static const std::string items = [] {
        RE2 word("[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]");
        std::string out;
        auto emit = [&out](char32_t lo, char32_t hi) {
            char buf[40];
            if (lo == hi) {
                std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(lo));
            } else {
                std::snprintf(buf, sizeof buf, "\\x{%X}-\\x{%X}", static_cast<unsigned>(lo),
                              static_cast<unsigned>(hi));
            }
            out += buf;
        };
        long start = -1;
        std::string bytes;
        for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
            bool is_word = false;
            if (cp < 0xD800 || cp > 0xDFFF) {
                bytes.clear();
                utf8::append(bytes, cp);
                is_word = RE2::FullMatch(bytes, word);
            }
            if (!is_word && start < 0) start = static_cast<long>(cp);
            if (is_word && start >= 0) {
                emit(static_cast<char32_t>(start), cp - 1);
                start = -1;
            }
        }
        if (start >= 0) emit(static_cast<char32_t>(start), 0x10FFFF);
        return out;
    }();
    return items;
}

// The same sets restricted to ASCII, for texts of ASCII characters only: \d is 0-9, \s is tab,
// LF, VT, FF, CR and space (VT included, unlike RE2's own \s), \w is 0-9, A-Z, a-z and "_"; the
// complements are spelled out as ASCII ranges so that they also work inside a negated class.
std::string ascii_shorthand_items(char c, bool in_class) {
    constexpr std::string_view kAsciiSpace = "\\t\\n\\x0B\\f\\r ";
    constexpr std::string_view kAsciiWord = "0-9A-Za-z_";
    switch (c) {
        case 'd':
            return in_class ? "0-9" : "[0-9]";
        case 'D':
            return in_class ? "\\x00-\\x2F\\x3A-\\x7F" : "[^0-9]";
        case 's':
            return in_class ? std::string(kAsciiSpace) : "[" + std::string(kAsciiSpace) + "]";
        case 'S':
            return in_class ? "\\x00-\\x08\\x0E-\\x1F\\x21-\\x7F"
                            : "[^" + std::string(kAsciiSpace) + "]";
        case 'w':
            return in_class ? std::string(kAsciiWord) : "[" + std::string(kAsciiWord) + "]";
        case 'W':
            return in_class ? "\\x00-\\x2F\\x3A-\\x40\\x5B-\\x5E\\x60\\x7B-\\x7F"
                            : "[^" + std::string(kAsciiWord) + "]";
        default:
            return {};
    }
}

std::string shorthand_items(char c, bool in_class, bool ascii) {
    if (ascii) return ascii_shorthand_items(c, in_class);
    switch (c) {
        case 'd':
            return "\\p{Nd}";
        case 'D':
            return "\\P{Nd}";
        case 's':
            return in_class ? std::string(kSpaceItems) : "[" + std::string(kSpaceItems) + "]";
        case 'S':
            return in_class ? std::string(kNonSpaceItems) : "[^" + std::string(kSpaceItems) + "]";
        case 'w':
            return in_class ? std::string(kWordItems) : "[" + std::string(kWordItems) + "]";
        case 'W':
            return in_class ? non_word_items() : "[^" + std::string(kWordItems) + "]";
        default:
            return {};
    }
}

// The replacement of a shorthand, inside a class (bare items) or outside (a whole class).
// Outside a class it is wrapped in (?-i:...): each of these sets is closed under case folding
// (letters fold onto letters, digits and white space onto nothing), so folding would give the same
// set, only at a high cost when compiling (every range of the Unicode tables folded one by one).
std::string shorthand(char c, bool in_class, bool ascii) {
    if (!in_class) return "(?-i:" + shorthand_items(c, false, ascii) + ")";
    return shorthand_items(c, true, ascii);
}

bool is_shorthand(char c) {
    return c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W';
}

std::string rewrite_classes(std::string_view p, bool ascii) {
    std::string out;
    out.reserve(p.size() + 16);
    bool in_class = false;
    std::size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            const char next = p[i + 1];
            if (next == 'Q') {  // \Q...\E is literal text: copy it through untouched
                const std::size_t end = p.find("\\E", i + 2);
                const std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
                out.append(p.substr(i, stop - i));
                i = stop;
                continue;
            }
            if (is_shorthand(next)) {
                out += shorthand(next, in_class, ascii);
                // Inside a class a '-' after a shorthand is a literal dash, but after the last
                // item of its expansion (a single character such as U+3000) it would open a
                // range: keep it literal.
                if (in_class && i + 2 < p.size() && p[i + 2] == '-') {
                    out += "\\-";
                    ++i;
                }
            } else {
                out += c;
                out += next;  // any other escape, \\ included, stays as written
            }
            i += 2;
            continue;
        }
        if (!in_class && c == '[') {
            in_class = true;
            out += c;
            ++i;
            if (i < p.size() && p[i] == '^') out += p[i++];
            if (i < p.size() && p[i] == ']') out += p[i++];  // a leading ] is literal
            continue;
        }
        if (in_class && c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
            const std::size_t end = p.find(":]", i + 2);
            if (end != std::string_view::npos) {  // [:alpha:] and friends
                out.append(p.substr(i, end + 2 - i));
                i = end + 2;
                continue;
            }
        }
        if (in_class && c == ']') in_class = false;
        out += c;
        ++i;
    }
    return out;
}

}  // namespace

std::string rewrite_unicode_classes(std::string_view pattern) {
    return rewrite_classes(pattern, false);
}

std::string rewrite_for_ascii(std::string_view pattern) {
    // Boundaries stay as written (RE2's \b is right on ASCII text), but an expression whose
    // boundaries `compile` refuses is refused here too.
    (void)rewrite_word_boundaries(pattern);
    return rewrite_classes(pattern, true);
}

std::string rewrite(std::string_view pattern) {
    return rewrite_unicode_classes(rewrite_word_boundaries(pattern).pattern);
}

namespace {

std::atomic<std::uint64_t> PROGRAMS_COMPILED{0};

// What RE2 would otherwise build on a first search. An expression anchored at its end only is
// searched for existence with its reverse program, which RE2 compiles when a search first reaches
// it; one search of the empty text gets there before anything else could stop it. A program asked
// where its unanchored matches start needs the reverse program as well.
void build_on_first_search_parts(const RE2& regex, bool match_starts) {
    (void)regex.Match(re2::StringPiece(), 0, 0, RE2::UNANCHORED, nullptr, 0);
    if (match_starts) (void)regex.ReverseProgramSize();
}

std::shared_ptr<const RE2> ready_program(std::string rewritten, const RE2::Options& opts,
                                         bool match_starts) {
    auto regex = std::make_shared<const RE2>(rewritten, opts);
    if (!regex->ok()) throw CompileError(regex->error());
    build_on_first_search_parts(*regex, match_starts);
    PROGRAMS_COMPILED.fetch_add(1, std::memory_order_relaxed);
    return regex;
}

}  // namespace

std::uint64_t programs_compiled() {
    return PROGRAMS_COMPILED.load(std::memory_order_relaxed);
}

std::shared_ptr<const re2::RE2> compile(std::string_view pattern, const Options& options) {
    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingUTF8);
    opts.set_log_errors(false);
    const BoundaryRewrite boundaries = rewrite_word_boundaries(pattern);
    if (boundaries.context_groups && options.captures) {
        throw CompileError(
            "a word boundary at the edge of the match needs its neighbour, which "
            "would renumber the expression's groups: compile it without captures");
    }
    // Without captures asked for, the only groups are the neighbours' (the rewriting made the
    // expression's own groups non-capturing).
    opts.set_never_capture(!options.captures && !boundaries.context_groups);
    opts.set_case_sensitive(!options.case_insensitive);
    return ready_program(rewrite_unicode_classes(boundaries.pattern), opts, options.match_starts);
}

std::shared_ptr<const re2::RE2> compile_for_ascii(std::string_view pattern) {
    RE2::Options opts;
    // On ASCII text Latin-1 reads every byte as UTF-8 does, and "." is then one byte range
    // instead of the UTF-8 sequences of every code point.
    opts.set_encoding(RE2::Options::EncodingLatin1);
    opts.set_log_errors(false);
    opts.set_never_capture(true);
    return ready_program(rewrite_for_ascii(pattern), opts, false);
}

struct AsciiSet::Compiled {
    explicit Compiled(const RE2::Options& options) : set(options, RE2::UNANCHORED) {}
    RE2::Set set;
};

std::optional<AsciiSet> AsciiSet::compile(std::span<const std::string_view> patterns) {
    if (patterns.size() > 64) return std::nullopt;
    RE2::Options options;
    // As compile_for_ascii reads each expression.
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    options.set_never_capture(true);
    auto compiled = std::make_shared<Compiled>(options);
    for (std::string_view pattern : patterns) {
        std::string rewritten;
        try {
            rewritten = rewrite_for_ascii(pattern);
        } catch (const CompileError&) {
            return std::nullopt;
        }
        if (compiled->set.Add(rewritten, nullptr) < 0) return std::nullopt;
    }
    if (!compiled->set.Compile()) return std::nullopt;
    (void)compiled->set.Match(re2::StringPiece(), nullptr);  // its automaton, before any search
    PROGRAMS_COMPILED.fetch_add(1, std::memory_order_relaxed);
    AsciiSet out;
    out.compiled_ = std::move(compiled);
    return out;
}

std::optional<std::uint64_t> AsciiSet::matching(std::string_view ascii_text) const {
    RE2::Set::ErrorInfo error{};
    // A local, not a thread-local: a call may come from a thread that is ending, after its
    // thread-locals are gone.
    std::vector<int> found;
    if (!compiled_->set.Match(ascii_text, &found, &error)) {
        if (error.kind != RE2::Set::kNoError) return std::nullopt;
        return std::uint64_t{0};
    }
    std::uint64_t bits = 0;
    for (int i : found) bits |= std::uint64_t{1} << i;
    return bits;
}

bool matches_only_within(std::string_view pattern) {
    bool in_class = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            if (++i == pattern.size()) return false;
            switch (pattern[i]) {
                case 'b':
                case 'B':
                case 'A':
                case 'z':
                case 'Z':
                case 'Q':
                    if (!in_class || pattern[i] == 'Q') return false;
                    break;
                default:
                    break;
            }
        } else if (in_class) {
            if (c == ']') in_class = false;
        } else if (c == '[') {
            in_class = true;
            // A "]" right after the opening (or its negation) stands for itself.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^') ++i;
            if (i + 1 < pattern.size() && pattern[i + 1] == ']') ++i;
        } else if (c == '^' || c == '$') {
            return false;
        }
    }
    return !in_class;
}

bool search(const re2::RE2& regex, std::string_view text) {
    // Straight to the matcher: the argument-parsing layer of PartialMatch has nothing to do for
    // an existence test, and costs about a tenth of a short search.
    return regex.Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

std::optional<std::string_view> find(const re2::RE2& regex, std::string_view text,
                                     std::size_t pos) {
    if (pos > text.size()) return std::nullopt;
    const int groups = regex.NumberOfCapturingGroups();
    if (groups <= 0) {
        re2::StringPiece match;
        if (!regex.Match(text, pos, text.size(), RE2::UNANCHORED, &match, 1)) return std::nullopt;
        return std::string_view(match.data(), match.size());
    }
    const auto& names = regex.NamedCapturingGroups();
    const auto found = names.find("tessaryn_before");
    const int before = found != names.end() ? found->second : -1;
    std::vector<re2::StringPiece> subs(static_cast<std::size_t>(groups) + 1);
    const auto match_from = [&](std::size_t from) {
        return regex.Match(text, from, text.size(), RE2::UNANCHORED, subs.data(), groups + 1);
    };
    // The end of the consumed neighbour before the match: where the match itself starts.
    const auto start = [&] {
        const re2::StringPiece& g = subs[static_cast<std::size_t>(before)];
        return g.data() + g.size();
    };
    if (before < 0 || pos == 0) {
        if (!match_from(pos)) return std::nullopt;
    } else {
        // The neighbour of a match at `pos` sits just before it. Only the start of the text can
        // stand in for a neighbour before `pos` (pos 1): the expression's first character is then
        // of the kind that rules out a match at `pos`, and the next is found from `pos` on.
        std::size_t from = pos - 1;  // where the character before `pos` starts
        while (from > 0 && pos - from < 4 &&
               (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) {
            --from;
        }
        if (!match_from(from)) return std::nullopt;
        if (start() < text.data() + pos && !match_from(pos)) return std::nullopt;
    }
    const char* begin = before >= 0 ? start() : subs[0].data();
    const char* end = subs[0].data() + subs[0].size();
    for (const auto& [name, index] : names) {
        const re2::StringPiece& g = subs[static_cast<std::size_t>(index)];
        if (g.data() != nullptr && name.rfind("tessaryn_after_", 0) == 0) end = g.data();
    }
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace vorelin::platform::regex
