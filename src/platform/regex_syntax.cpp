#include "platform/regex_syntax.hpp"

#include <algorithm>
#include <cstddef>

namespace vorelin::platform::regex {
namespace {

// RE2 refuses a counted repetition above this, and nested ones whose counts multiply above it.
constexpr long kMaxRepeat = 1000;
// Far below RE2's own nesting limit; deeper expressions are left to RE2.
constexpr int kMaxDepth = 100;

struct Unsure {};

bool is_ascii_punct(unsigned char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// Escapes RE2 reads as one literal character, inside a class or out: punctuation (but not "_",
// left to RE2) and the usual control characters.
bool is_literal_escape(unsigned char c) {
    if (c == '_') return false;
    if (is_ascii_punct(c)) return true;
    switch (c) {
        case 'a':
        case 'f':
        case 'n':
        case 'r':
        case 't':
        case 'v':
            return true;
        default:
            return false;
    }
}

bool is_class_escape(unsigned char c) {
    switch (c) {
        case 'd':
        case 'D':
        case 's':
        case 'S':
        case 'w':
        case 'W':
            return true;
        default:
            return false;
    }
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Checker {
public:
    explicit Checker(std::string_view p) : p_(p) {}

    void whole() {
        alternatives(0);
        if (pos_ != p_.size()) throw Unsure{};  // an unopened ")"
    }

private:
    unsigned char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < p_.size() ? static_cast<unsigned char>(p_[pos_ + ahead]) : 0;
    }
    bool at_end() const { return pos_ >= p_.size(); }

    // The largest product of nested repetition counts inside, for RE2's limit on them.
    long alternatives(int depth) {
        if (depth > kMaxDepth) throw Unsure{};
        long worst = sequence(depth);
        while (!at_end() && peek() == '|') {
            ++pos_;
            const long other = sequence(depth);
            if (other > worst) worst = other;
        }
        return worst;
    }

    long sequence(int depth) {
        long worst = 1;
        while (!at_end() && peek() != '|' && peek() != ')') {
            const long piece = repeated(depth);
            if (piece > worst) worst = piece;
        }
        return worst;
    }

    enum class Atom { Repeatable, EmptyWidth };

    long repeated(int depth) {
        long inner = 1;
        const Atom kind = atom(depth, inner);
        long min = 0;
        long max = 0;
        const unsigned char c = peek();
        bool counted = false;
        if (c == '*' || c == '+' || c == '?') {
            ++pos_;
        } else if (c == '{' && counted_repeat(min, max)) {
            counted = true;
        } else {
            return inner;
        }
        // Repeating an assertion or a flag group, and stacking repetitions, are left to RE2.
        if (kind != Atom::Repeatable) throw Unsure{};
        if (peek() == '?') ++pos_;  // non-greedy
        const unsigned char next = peek();
        if (next == '*' || next == '+' || next == '?') throw Unsure{};
        if (next == '{') {
            long a = 0;
            long b = 0;
            const std::size_t here = pos_;
            if (counted_repeat(a, b)) throw Unsure{};
            pos_ = here;
        }
        if (!counted) return inner;
        const long factor = max < 0 ? min : max;
        if (factor > 0) inner *= factor;
        if (inner > kMaxRepeat) throw Unsure{};
        return inner;
    }

    // A counted repetition at the current position (consumed when it is one); an over-large or
    // reversed count is left to RE2.
    bool counted_repeat(long& min, long& max) {
        const auto repeat = regex::counted_repeat(p_, pos_);
        if (!repeat) return false;
        min = repeat->min;
        max = repeat->max;
        if (min > kMaxRepeat || max > kMaxRepeat || (max >= 0 && max < min)) throw Unsure{};
        pos_ = repeat->end;
        return true;
    }

    Atom atom(int depth, long& inner) {
        const unsigned char c = peek();
        switch (c) {
            case '(':
                return group(depth, inner);
            case '[':
                char_class();
                return Atom::Repeatable;
            case '\\':
                return escape();
            case '^':
            case '$':
                ++pos_;
                return Atom::EmptyWidth;
            case '*':
            case '+':
            case '?':
                throw Unsure{};  // nothing to repeat
            case '{': {
                long a = 0;
                long b = 0;
                if (counted_repeat(a, b)) throw Unsure{};  // nothing to repeat
                ++pos_;                                    // otherwise a literal brace
                return Atom::Repeatable;
            }
            default:
                break;
        }
        if (c == 0 || c >= 0x80) throw Unsure{};
        ++pos_;
        return Atom::Repeatable;
    }

    Atom group(int depth, long& inner) {
        ++pos_;  // (
        if (peek() == '?') {
            ++pos_;
            // A plain group, or flags (each once, no negation): (?:...), (?flags), (?flags:...).
            bool seen[4] = {};
            bool any = false;
            for (;;) {
                const unsigned char f = peek();
                const int index = f == 'i' ? 0 : f == 'm' ? 1 : f == 's' ? 2 : f == 'U' ? 3 : -1;
                if (index < 0) break;
                if (seen[index]) throw Unsure{};
                seen[index] = any = true;
                ++pos_;
            }
            if (peek() == ')') {
                if (!any) throw Unsure{};  // "(?)"
                ++pos_;
                return Atom::EmptyWidth;
            }
            if (peek() != ':') throw Unsure{};
            ++pos_;
        }
        inner = alternatives(depth + 1);
        if (peek() != ')') throw Unsure{};
        ++pos_;
        return Atom::Repeatable;
    }

    Atom escape() {
        const unsigned char c = peek(1);
        pos_ += 2;
        if (c == 'b' || c == 'B' || c == 'A' || c == 'z') return Atom::EmptyWidth;
        if (is_literal_escape(c) || is_class_escape(c)) return Atom::Repeatable;
        if (c == 'x') {
            hex_pair();
            return Atom::Repeatable;
        }
        throw Unsure{};
    }

    // The two hex digits of \xHH (the braced form is left to RE2).
    void hex_pair() {
        if (hex_value(peek()) < 0 || hex_value(peek(1)) < 0) throw Unsure{};
        pos_ += 2;
    }

    // One item of a class: true for a single character (which may begin a range), false for a
    // class such as \d.
    bool class_item() {
        const unsigned char c = peek();
        if (c == 0 || c >= 0x80) throw Unsure{};
        if (c == '[' && peek(1) == ':') throw Unsure{};  // [:name:] is left to RE2
        if (c != '\\') {
            ++pos_;
            return true;
        }
        const unsigned char e = peek(1);
        pos_ += 2;
        if (is_literal_escape(e)) return true;
        if (is_class_escape(e)) return false;
        if (e == 'x') {
            hex_pair();
            return true;
        }
        throw Unsure{};
    }

    // The character a single-character item stands for (after class_item accepted it).
    int item_char(std::size_t at) const {
        const auto c = static_cast<unsigned char>(p_[at]);
        if (c != '\\') return c;
        switch (static_cast<unsigned char>(p_[at + 1])) {
            case 'x':
                return hex_value(static_cast<unsigned char>(p_[at + 2])) * 16 +
                       hex_value(static_cast<unsigned char>(p_[at + 3]));
            case 'a':
                return '\a';
            case 'f':
                return '\f';
            case 'n':
                return '\n';
            case 'r':
                return '\r';
            case 't':
                return '\t';
            case 'v':
                return '\v';
            default:
                return static_cast<unsigned char>(p_[at + 1]);
        }
    }

    void char_class() {
        ++pos_;  // [
        if (peek() == '^') ++pos_;
        bool first = true;
        for (;;) {
            if (at_end()) throw Unsure{};
            if (peek() == ']' && !first) {
                ++pos_;
                return;
            }
            first = false;
            const std::size_t lo_at = pos_;
            const bool single = class_item();
            if (peek() != '-' || peek(1) == ']' || pos_ + 1 >= p_.size()) continue;
            if (!single) throw Unsure{};  // "\d-x": left to RE2
            ++pos_;                       // -
            const std::size_t hi_at = pos_;
            if (!class_item()) throw Unsure{};
            if (item_char(hi_at) < item_char(lo_at)) throw Unsure{};
        }
    }

    std::string_view p_;
    std::size_t pos_ = 0;
};

// One decimal count of a repetition at `i`, advanced past it; false when there is none or it
// starts with a leading zero (RE2 then reads the "{" as a literal).
bool read_count(std::string_view p, std::size_t& i, long& out) {
    if (i >= p.size() || p[i] < '0' || p[i] > '9') return false;
    if (p[i] == '0' && i + 1 < p.size() && p[i + 1] >= '0' && p[i + 1] <= '9') return false;
    out = 0;
    for (; i < p.size() && p[i] >= '0' && p[i] <= '9'; ++i) {
        out = std::min(out * 10 + (p[i] - '0'), CountedRepeat::kCountCeiling);
    }
    return true;
}

}  // namespace

std::optional<CountedRepeat> counted_repeat(std::string_view pattern, std::size_t at) {
    if (at >= pattern.size() || pattern[at] != '{') return std::nullopt;
    std::size_t i = at + 1;
    CountedRepeat repeat;
    if (!read_count(pattern, i, repeat.min)) return std::nullopt;
    repeat.max = repeat.min;
    if (i < pattern.size() && pattern[i] == ',') {
        ++i;
        if (i < pattern.size() && pattern[i] == '}') {
            repeat.max = -1;
        } else if (!read_count(pattern, i, repeat.max)) {
            return std::nullopt;
        }
    }
    if (i >= pattern.size() || pattern[i] != '}') return std::nullopt;
    repeat.end = i + 1;
    return repeat;
}

bool certainly_parses(std::string_view pattern) {
    try {
        Checker(pattern).whole();
        return true;
    } catch (const Unsure&) {
        return false;
    }
}

}  // namespace vorelin::platform::regex
