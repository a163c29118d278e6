#include "platform/regex_literals.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/ascii.hpp"
#include "platform/regex_syntax.hpp"

namespace vorelin::platform::regex {
namespace {

// What is known about the texts a part of an expression matches.
//  - Exact: it matches exactly one of `texts` (which may hold "").
//  - Clauses: every match satisfies each clause of `clauses`: it contains one of the clause's
//    texts (none of them empty). The best clauses come first. How a match begins may be known
//    too (its beginnings): then every match is one of `texts` or begins with one of `open`.
//  - Unknown: nothing is known (a single character of a large class, a repetition that may be
//    empty, ...).
using Clause = std::vector<std::string>;

struct Info {
    enum Kind { Exact, Clauses, Unknown } kind = Unknown;
    std::vector<std::string> texts;
    std::vector<std::string> open;
    std::vector<Clause> clauses;

    bool has_beginnings() const { return kind == Clauses && (!texts.empty() || !open.empty()); }
};

// Exact sets larger than this are given up as exact (they become a clause); the same for the
// beginnings of a part.
constexpr std::size_t kMaxExact = 16;
// A clause of more texts than this is not worth its search.
constexpr std::size_t kMaxClause = 64;
// Conditions kept for one expression: every one must hold, each one more chance to turn a text
// away.
constexpr std::size_t kMaxClauses = 3;
// Classes of more characters than this count as unknown characters.
constexpr std::size_t kMaxClassChars = 4;

Info unknown() {
    return Info{};
}

std::vector<std::string> sorted_unique(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

Info exact(std::vector<std::string> texts) {
    if (texts.size() > 1) texts = sorted_unique(std::move(texts));
    return Info{Info::Exact, std::move(texts), {}, {}};
}

Info empty_match() {
    Info i{Info::Exact, {}, {}, {}};
    i.texts.emplace_back();
    return i;
}

Info literal(unsigned char c) {
    Info i{Info::Exact, {}, {}, {}};
    i.texts.emplace_back(1, static_cast<char>(std::tolower(c)));
    return i;
}

// Clauses more likely to turn texts away come first: longer shortest text, then fewer texts.
bool better_clause(const Clause& a, const Clause& b) {
    const auto shortest = [](const Clause& c) {
        std::size_t n = SIZE_MAX;
        for (const auto& t : c) n = std::min(n, t.size());
        return n;
    };
    if (shortest(a) != shortest(b)) return shortest(a) > shortest(b);
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

// The conditions an info gives on the texts containing its matches, the best first (an exact set
// holding "" gives none). Taken by value: callers that are done with the info move it in.
std::vector<Clause> as_clauses(Info i) {
    if (i.kind == Info::Unknown) return {};
    std::vector<std::string> texts = std::move(i.texts);
    texts.insert(texts.end(), i.open.begin(), i.open.end());
    std::vector<Clause> out = std::move(i.clauses);
    if (texts.empty() || texts.size() > kMaxClause) return out;
    for (const auto& t : texts) {
        if (t.empty()) return out;
    }
    if (i.kind == Info::Exact) {
        out.push_back(std::move(texts));
        return out;
    }
    // Beginnings besides other conditions: a clause of their own.
    out.push_back(sorted_unique(std::move(texts)));
    std::sort(out.begin(), out.end(), better_clause);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (out.size() > kMaxClauses) out.resize(kMaxClauses);
    return out;
}

// Both sets of conditions hold: all of them together, the best few kept.
Info both(Info a, Info b) {
    std::vector<Clause> all = as_clauses(std::move(a));
    for (auto& c : as_clauses(std::move(b))) all.push_back(std::move(c));
    if (all.empty()) return unknown();
    std::sort(all.begin(), all.end(), better_clause);
    all.erase(std::unique(all.begin(), all.end()), all.end());
    if (all.size() > kMaxClauses) all.resize(kMaxClauses);
    if (all.empty()) return unknown();
    return Info{Info::Clauses, {}, {}, std::move(all)};
}

// Gives `i` the beginnings `texts` (whole matches) and `open` (beginnings of longer ones), when
// they say something: none empty, and few.
void set_beginnings(Info& i, std::vector<std::string> texts, std::vector<std::string> open) {
    if (texts.size() + open.size() > kMaxExact || (texts.empty() && open.empty())) return;
    for (const auto* set : {&texts, &open}) {
        for (const auto& t : *set) {
            if (t.empty()) return;
        }
    }
    i.kind = Info::Clauses;
    i.texts = sorted_unique(std::move(texts));
    i.open = sorted_unique(std::move(open));
}

// `run` followed by `next`, both exact: every text of one followed by every text of the other.
void append(Info& run, const Info& next) {
    if (next.texts.size() == 1) {
        // The common case, a plain character after a run: extended in place.
        for (auto& t : run.texts) t += next.texts.front();
        if (run.texts.size() > 1) std::sort(run.texts.begin(), run.texts.end());
        return;
    }
    if (run.texts.size() == 1 && run.texts.front().empty()) {
        run.texts = next.texts;
        return;
    }
    std::vector<std::string> out;
    out.reserve(run.texts.size() * next.texts.size());
    for (const auto& x : run.texts) {
        for (const auto& y : next.texts) out.push_back(x + y);
    }
    run = exact(std::move(out));
}

// A sequence, read one part at a time: exact neighbours are joined into longer texts while the
// sets stay small; every part's conditions hold for the whole.
//
// A part whose beginnings are known (an alternation of exact texts and of branches that begin
// with known texts) starts a second run, `lead_`: the texts before it followed by its
// beginnings, of which the whole ones go on with the exact parts after it. So "/(?:home|%\w+%)/"
// requires one of "/home/" and "/%", not only "/". The first run, `run_`, starts over after
// every part that is not exact, as a condition of its own.
class Concatenation {
public:
    void add(Info p) {
        if (p.kind == Info::Exact) {
            if (leading()) continue_lead(p.texts, {});
            if (run_.texts.size() * p.texts.size() <= kMaxExact) {
                append(run_, p);
                return;
            }
            if (!leading()) end_head(run_.texts);
            all_exact_ = false;
            found_ = both(std::move(found_), std::move(run_));
            run_ = std::move(p);
            return;
        }
        all_exact_ = false;
        if (p.has_beginnings()) {
            if (!leading()) lead_.texts = run_.texts;  // the texts so far, from the start or not
            if (!continue_lead(p.texts, p.open)) {
                lead_.texts = p.texts;  // the lead starts over from this part
                lead_.open = p.open;
            }
            found_ = both(std::move(found_),
                          both(std::move(run_), Info{Info::Clauses, {}, {}, std::move(p.clauses)}));
            run_ = empty_match();
            return;
        }
        if (leading()) {
            end_lead();
        } else {
            end_head(run_.texts);
        }
        found_ = both(std::move(found_), both(std::move(run_), std::move(p)));
        run_ = empty_match();
    }

    // The same as `add(literal(c))` for a lower-case character, without building the info.
    void add_char(char c) {
        for (auto& t : run_.texts) t += c;
        if (run_.texts.size() > 1) std::sort(run_.texts.begin(), run_.texts.end());
        for (auto& t : lead_.texts) t += c;
        if (lead_.texts.size() > 1) std::sort(lead_.texts.begin(), lead_.texts.end());
    }

    Info finish() && {
        if (all_exact_) return std::move(run_);
        Info out = both(std::move(found_), std::move(run_));
        if (leading()) {
            std::vector<std::string> texts = lead_.texts;
            std::vector<std::string> open = lead_.open;
            out = both(std::move(out), std::move(lead_));
            if (head_) {
                set_beginnings(out, std::move(texts), std::move(open));
                return out;
            }
        }
        set_beginnings(out, {}, std::move(starts_));
        return out;
    }

private:
    bool leading() const { return !lead_.texts.empty() || !lead_.open.empty(); }

    // The run that held every match's beginning ends: its texts begin every match.
    void end_head(const std::vector<std::string>& texts) {
        if (!head_) return;
        head_ = false;
        starts_ = texts;
    }

    // The lead followed by a part that matches one of `texts` or begins with one of `open`;
    // false when that makes too many texts, and the lead has ended.
    bool continue_lead(const std::vector<std::string>& texts,
                       const std::vector<std::string>& open) {
        if (open.empty() && texts.size() == 1) {
            // The common case, one exact text (a character): the lead extended in place.
            for (auto& t : lead_.texts) t += texts.front();
            if (lead_.texts.size() > 1) std::sort(lead_.texts.begin(), lead_.texts.end());
            return true;
        }
        std::vector<std::string> whole;
        std::vector<std::string> begun = lead_.open;
        for (const auto& x : lead_.texts) {
            for (const auto& y : texts) whole.push_back(x + y);
            for (const auto& y : open) begun.push_back(x + y);
        }
        if (whole.size() + begun.size() > kMaxExact) {
            end_lead();
            return false;
        }
        lead_.texts = sorted_unique(std::move(whole));
        lead_.open = sorted_unique(std::move(begun));
        return true;
    }

    // The lead becomes a condition.
    void end_lead() {
        std::vector<std::string> texts = lead_.texts;
        texts.insert(texts.end(), lead_.open.begin(), lead_.open.end());
        end_head(texts);
        found_ = both(std::move(found_), std::move(lead_));
        lead_ = Info{Info::Clauses, {}, {}, {}};
    }

    Info run_ = empty_match();
    // The second run, kind Clauses: empty until a part with known beginnings, then its texts are
    // whole and its open ones beginnings.
    Info lead_ = Info{Info::Clauses, {}, {}, {}};
    bool head_ = true;                 // the runs hold every match's beginning
    std::vector<std::string> starts_;  // how every match begins, once the runs no longer say
    Info found_ = unknown();
    bool all_exact_ = true;
};

// Alternatives: one of them matches, so only a clause every branch gives (each branch's best)
// can be kept, joined into one; and how every branch begins, when that is known.
Info alternation(std::vector<Info> branches) {
    std::vector<std::string> texts;
    std::vector<std::string> open;
    bool all_exact = true;
    bool beginnings = true;
    for (const Info& b : branches) {
        if (b.kind != Info::Exact) all_exact = false;
        if (b.kind != Info::Exact && !b.has_beginnings()) beginnings = false;
        texts.insert(texts.end(), b.texts.begin(), b.texts.end());
        open.insert(open.end(), b.open.begin(), b.open.end());
    }
    if (all_exact) {
        Info e = exact(texts);
        if (e.texts.size() <= kMaxExact) return e;
    }
    std::vector<std::string> clause;
    for (Info& b : branches) {
        const std::vector<Clause> c = as_clauses(std::move(b));
        if (c.empty()) return unknown();
        clause.insert(clause.end(), c.front().begin(), c.front().end());
    }
    clause = sorted_unique(std::move(clause));
    Info out{Info::Clauses, {}, {}, {}};
    if (clause.size() <= kMaxClause) out.clauses.push_back(std::move(clause));
    if (beginnings) set_beginnings(out, std::move(texts), std::move(open));
    if (out.clauses.empty() && !out.has_beginnings()) return unknown();
    return out;
}

// A repetition of `child` at least `min` times.
Info repetition(Info child, int min, int max) {
    if (min == 0) {
        if (max == 1 && child.kind == Info::Exact) {  // x?: x or nothing
            std::vector<std::string> texts = std::move(child.texts);
            texts.emplace_back();
            return exact(std::move(texts));
        }
        return unknown();
    }
    if (min == 1 && max == 1) return child;
    return both(std::move(child), unknown());  // at least one occurrence of the child
}

struct Failed {};

// A recursive-descent reading of the RE2 syntax the rule tables use. Anything it cannot read
// with certainty throws Failed, and the expression then gets no condition.
class Reader {
public:
    explicit Reader(std::string_view p) : p_(p) {}

    Info whole() {
        Info i = alternatives();
        if (pos_ != p_.size()) throw Failed{};
        return i;
    }

private:
    bool at_end() const { return pos_ >= p_.size(); }
    char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < p_.size() ? p_[pos_ + ahead] : '\0';
    }

    Info alternatives() {
        std::vector<Info> branches{sequence()};
        while (!at_end() && peek() == '|') {
            ++pos_;
            branches.push_back(sequence());
        }
        return branches.size() == 1 ? std::move(branches[0]) : alternation(std::move(branches));
    }

    Info sequence() {
        Concatenation parts;
        while (!at_end() && peek() != '|' && peek() != ')') {
            // Most of an expression is plain characters: those not repeated go straight in.
            const auto c = static_cast<unsigned char>(peek());
            if (c < 0x80 && std::string_view("([\\.^$*+?").find(static_cast<char>(c)) ==
                                std::string_view::npos) {
                const char after = peek(1);
                if (after != '*' && after != '+' && after != '?' && after != '{') {
                    ++pos_;
                    parts.add_char(static_cast<char>(std::tolower(c)));
                    continue;
                }
            }
            parts.add(repeated());
        }
        return std::move(parts).finish();
    }

    Info repeated() {
        Info i = atom();
        for (;;) {
            int min = 0;
            int max = 0;
            const char c = peek();
            if (c == '*') {
                min = 0, max = -1;
                ++pos_;
            } else if (c == '+') {
                min = 1, max = -1;
                ++pos_;
            } else if (c == '?') {
                min = 0, max = 1;
                ++pos_;
            } else if (c == '{' && counted_repeat(min, max)) {
                // consumed by counted_repeat
            } else {
                return i;
            }
            if (peek() == '?') ++pos_;  // non-greedy: the same texts
            i = repetition(std::move(i), min, max);
        }
    }

    // A counted repetition, consumed; anything else leaves "{" a literal, as RE2 reads it.
    bool counted_repeat(int& min, int& max) {
        const auto repeat = regex::counted_repeat(p_, pos_);
        if (!repeat) return false;
        min = static_cast<int>(repeat->min);
        max = static_cast<int>(repeat->max);
        pos_ = repeat->end;
        return true;
    }

    Info atom() {
        const auto c = static_cast<unsigned char>(peek());
        switch (c) {
            case '(':
                return group();
            case '[':
                return char_class();
            case '\\':
                return escape();
            case '.':
                ++pos_;
                return unknown();
            case '^':
            case '$':
                ++pos_;
                return empty_match();
            case '*':
            case '+':
            case '?':
                throw Failed{};  // a repetition of nothing: not an expression RE2 accepts
            default:
                break;
        }
        if (c >= 0x80) {
            skip_utf8();
            return unknown();
        }
        ++pos_;
        return literal(c);
    }

    void skip_utf8() {
        ++pos_;
        while (!at_end() && (static_cast<unsigned char>(peek()) & 0xC0) == 0x80) ++pos_;
    }

    Info group() {
        ++pos_;  // (
        if (peek() == '?') {
            ++pos_;
            if (peek() == 'P' && peek(1) == '<') {
                pos_ += 2;
                skip_name();
            } else if (peek() == '<') {
                ++pos_;
                skip_name();
            } else {
                // Flags: (?flags) sets them for the rest of the group, (?flags:re) for re.
                while (!at_end() &&
                       std::string_view("imsU-").find(peek()) != std::string_view::npos) {
                    ++pos_;
                }
                if (peek() == ')') {
                    ++pos_;
                    return empty_match();
                }
                if (peek() != ':') throw Failed{};
                ++pos_;
            }
        }
        Info inner = alternatives();
        if (peek() != ')') throw Failed{};
        ++pos_;
        return inner;
    }

    void skip_name() {
        const std::size_t end = p_.find('>', pos_);
        if (end == std::string_view::npos) throw Failed{};
        pos_ = end + 1;
    }

    // \p{Name}, \pN, \x{...}, \xHH: the part after the letter.
    void skip_braced_or(std::size_t fixed) {
        if (peek() == '{') {
            const std::size_t end = p_.find('}', pos_);
            if (end == std::string_view::npos) throw Failed{};
            pos_ = end + 1;
        } else {
            pos_ += fixed;
            if (pos_ > p_.size()) throw Failed{};
        }
    }

    Info escape() {
        ++pos_;  // backslash
        if (at_end()) throw Failed{};
        const auto c = static_cast<unsigned char>(peek());
        ++pos_;
        if (c < 0x80 && std::ispunct(c)) return literal(c);
        switch (c) {
            case 'b':
            case 'B':
            case 'A':
            case 'z':
                return empty_match();
            case 'd':
            case 'D':
            case 's':
            case 'S':
            case 'w':
            case 'W':
            case 'C':
            case 'a':
            case 'f':
            case 't':
            case 'n':
            case 'r':
            case 'v':
                return unknown();
            case 'p':
            case 'P':
                skip_braced_or(1);
                return unknown();
            case 'x':
                skip_braced_or(2);
                return unknown();
            case 'Q': {
                const std::size_t end = p_.find("\\E", pos_);
                const std::size_t stop = end == std::string_view::npos ? p_.size() : end;
                Concatenation parts;
                for (std::size_t i = pos_; i < stop; ++i) {
                    const auto q = static_cast<unsigned char>(p_[i]);
                    parts.add(q < 0x80 ? literal(q) : unknown());
                }
                pos_ = end == std::string_view::npos ? p_.size() : end + 2;
                return std::move(parts).finish();
            }
            default:
                if (c >= '0' && c <= '7') {
                    for (int k = 0; k < 2 && peek() >= '0' && peek() <= '7'; ++k) ++pos_;
                    return unknown();
                }
                throw Failed{};
        }
    }

    // One class item: a plain character (returned), or something wider (nothing).
    std::optional<unsigned char> class_item(bool& wide) {
        const auto c = static_cast<unsigned char>(peek());
        if (c == '[' && peek(1) == ':') {
            const std::size_t end = p_.find(":]", pos_ + 2);
            if (end == std::string_view::npos) throw Failed{};
            pos_ = end + 2;
            wide = true;
            return std::nullopt;
        }
        if (c >= 0x80) {
            skip_utf8();
            wide = true;
            return std::nullopt;
        }
        if (c != '\\') {
            ++pos_;
            return c;
        }
        ++pos_;
        if (at_end()) throw Failed{};
        const auto e = static_cast<unsigned char>(peek());
        ++pos_;
        if (e < 0x80 && std::ispunct(e)) return e;
        switch (e) {
            case 'd':
            case 'D':
            case 's':
            case 'S':
            case 'w':
            case 'W':
            case 'a':
            case 'f':
            case 't':
            case 'n':
            case 'r':
            case 'v':
                wide = true;
                return std::nullopt;
            case 'p':
            case 'P':
                skip_braced_or(1);
                wide = true;
                return std::nullopt;
            case 'x':
                skip_braced_or(2);
                wide = true;
                return std::nullopt;
            default:
                if (e >= '0' && e <= '7') {
                    for (int k = 0; k < 2 && peek() >= '0' && peek() <= '7'; ++k) ++pos_;
                    wide = true;
                    return std::nullopt;
                }
                throw Failed{};
        }
    }

    Info char_class() {
        ++pos_;  // [
        bool negated = false;
        if (peek() == '^') {
            negated = true;
            ++pos_;
        }
        bool wide = false;
        std::vector<std::string> chars;
        bool first = true;
        for (;;) {
            if (at_end()) throw Failed{};
            if (peek() == ']' && !first) {
                ++pos_;
                break;
            }
            first = false;
            std::optional<unsigned char> lo;
            if (peek() == ']') {  // a leading ] is literal
                ++pos_;
                lo = ']';
            } else {
                lo = class_item(wide);
            }
            if (peek() == '-' && peek(1) != ']' && pos_ + 1 < p_.size()) {
                ++pos_;
                const std::optional<unsigned char> hi = class_item(wide);
                if (!lo || !hi || *hi < *lo || *hi - *lo >= static_cast<int>(kMaxClassChars)) {
                    wide = true;
                    continue;
                }
                for (unsigned ch = *lo; ch <= *hi; ++ch) {
                    chars.emplace_back(1, static_cast<char>(std::tolower(static_cast<int>(ch))));
                }
                continue;
            }
            if (lo) chars.emplace_back(1, static_cast<char>(std::tolower(*lo)));
        }
        if (negated || wide) return unknown();
        Info i = exact(std::move(chars));
        if (i.texts.size() > kMaxClassChars) return unknown();
        return i;
    }

    std::string_view p_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::vector<std::vector<std::string>>> required_literals(std::string_view pattern) {
    try {
        std::vector<Clause> clauses = as_clauses(Reader(pattern).whole());
        if (clauses.empty()) return std::nullopt;
        for (Clause& clause : clauses) {
            // A text that contains another one of its clause adds nothing.
            Clause kept;
            for (const auto& t : clause) {
                const bool redundant =
                    std::any_of(clause.begin(), clause.end(), [&](const auto& o) {
                        return o.size() < t.size() && t.find(o) != std::string::npos;
                    });
                if (!redundant) kept.push_back(t);
            }
            clause = std::move(kept);
        }
        return clauses;
    } catch (const Failed&) {
        return std::nullopt;
    }
}

void LeadScreen::Texts::add(const std::string& text) {
    const auto a = static_cast<unsigned char>(text[0]);
    if (text.size() == 1) {
        single_.set(a);
        return;
    }
    const std::size_t key = a * 128 + static_cast<unsigned char>(text[1]);
    if (text.size() == 2) {
        pair_.set(key);
        return;
    }
    longer_pair_.set(key);
    const auto at = std::lower_bound(longer_.begin(), longer_.end(), text);
    if (at != longer_.end() && *at == text) return;
    keys_.insert(keys_.begin() + (at - longer_.begin()), static_cast<std::uint16_t>(key));
    longer_.insert(at, text);
}

template <class Found>
bool LeadScreen::Texts::any_at(const unsigned char* s, std::size_t n, std::size_t i,
                               Found found) const {
    if (s[i] >= 0x80) return false;
    const unsigned char a = ascii::to_lower(s[i]);
    if (single_[a] && found(i + 1)) return true;
    if (i + 1 == n || s[i + 1] >= 0x80) return false;
    const unsigned char b = ascii::to_lower(s[i + 1]);
    const std::size_t key = a * 128 + b;
    if (pair_[key] && found(i + 2)) return true;
    if (!longer_pair_[key]) return false;
    for (auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
         at != keys_.end() && *at == key; ++at) {
        const std::string& t = longer_[static_cast<std::size_t>(at - keys_.begin())];
        if (n - i < t.size()) continue;
        const std::string_view text(reinterpret_cast<const char*>(s + i + 2), t.size() - 2);
        if (ascii::equals_ignoring_case(text, std::string_view(t).substr(2)) &&
            found(i + t.size())) {
            return true;
        }
    }
    return false;
}

LeadScreen::LeadScreen(const std::vector<std::string>& openers,
                       const std::vector<std::string>& next) {
    for (const std::string& o : openers) {
        openers_.add(o);
        // The bytes that fold onto the opener's first character, in either case.
        const auto c = static_cast<unsigned char>(o[0]);
        for (unsigned char b = 0; b < 0x80; ++b) {
            if (ascii::to_lower(b) == c) opener_first_[b] = true;
        }
        // Openers that share a first character but not the second are looked for by the first.
        const auto letter = [](unsigned char b) { return b >= 'a' && b <= 'z'; };
        const bool one =
            o.size() == 1 || std::any_of(openers.begin(), openers.end(), [&](const auto& x) {
                return x[0] == o[0] && (x.size() == 1 || x[1] != o[1]);
            });
        const Lead lead{c, letter(c),
                        one ? static_cast<unsigned char>(0) : static_cast<unsigned char>(o[1]),
                        !one && letter(static_cast<unsigned char>(o[1]))};
        if (std::find(leads_.begin(), leads_.end(), lead) == leads_.end()) leads_.push_back(lead);
    }
    for (const std::string& t : next) next_.add(t);
}

bool LeadScreen::rest_starts_at(const unsigned char* s, std::size_t n, std::size_t j) const {
    // Blanks as the ASCII program reads \s: tab, LF, VT, FF, CR and space. Openers hold none,
    // and none is the end of another, so one opener at most ends where a run of blanks begins:
    // every run is passed over once.
    while (j < n && (s[j] == ' ' || (s[j] >= '\t' && s[j] <= '\r'))) ++j;
    return j < n && next_.any_at(s, n, j, [](std::size_t) { return true; });
}

bool LeadScreen::admits_at(const unsigned char* s, std::size_t n, std::size_t i) const {
    return openers_.any_at(s, n, i, [&](std::size_t end) { return rest_starts_at(s, n, end); });
}

bool LeadScreen::admits(std::string_view ascii_text) const {
    const auto* s = reinterpret_cast<const unsigned char*>(ascii_text.data());
    const std::size_t n = ascii_text.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // To the next place an opener may start, sixteen places at a time, for a few openers: their
    // first two bytes (one for an opener of one), a letter compared with its case bit (0x20)
    // set on both sides, which admits both cases (and a few other bytes admits_at turns away).
    // A search instead of this pass costs many times as much.
    constexpr std::size_t kVectorLeads = 8;
    if (leads_.size() <= kVectorLeads) {
        __m128i first[kVectorLeads];
        __m128i second[kVectorLeads];
        const std::size_t count = leads_.size();
        for (std::size_t l = 0; l < count; ++l) {
            first[l] = _mm_set1_epi8(static_cast<char>(leads_[l].first));
            second[l] = _mm_set1_epi8(static_cast<char>(leads_[l].second));
        }
        const __m128i case_bit = _mm_set1_epi8(0x20);
        // The second bytes are read one place on: sixteen of them past `i` must be there.
        while (n - i > 16) {
            // The bytes as they are, and with the case bit set.
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
            const __m128i xs[] = {x, _mm_or_si128(x, case_bit)};
            const __m128i ys[] = {y, _mm_or_si128(y, case_bit)};
            __m128i hits = _mm_setzero_si128();
            for (std::size_t l = 0; l < count; ++l) {
                const Lead& lead = leads_[l];
                __m128i hit = _mm_cmpeq_epi8(xs[lead.first_letter], first[l]);
                if (lead.second != 0) {
                    hit = _mm_and_si128(hit, _mm_cmpeq_epi8(ys[lead.second_letter], second[l]));
                }
                hits = _mm_or_si128(hits, hit);
            }
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
            while (mask != 0) {
                if (admits_at(s, n, i + static_cast<std::size_t>(std::countr_zero(mask)))) {
                    return true;
                }
                mask &= mask - 1;
            }
            i += 16;
        }
    }
#endif
    for (; i < n; ++i) {
        if (opener_first_[s[i]] && admits_at(s, n, i)) return true;
    }
    return false;
}

bool folds_onto_ascii(std::string_view text) {
    return text.find("\xE2\x84\xAA") != std::string_view::npos ||  // U+212A KELVIN SIGN
           text.find("\xC5\xBF") != std::string_view::npos;  // U+017F LATIN SMALL LETTER LONG S
}

}  // namespace vorelin::platform::regex
