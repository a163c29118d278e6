// \b and \B with Unicode word characters, for an engine whose own \b is ASCII-only and which has
// no look-around.
//
// A boundary is a test of two characters: the one before it and the one after it. Where the
// expression itself fixes both (a word character on one side, a non-word character or the edge of
// the text on the other), the answer is known when compiling and the boundary disappears. Where
// the expression fixes one side and the other is outside the match (the boundary is the first or
// the last thing the match does), the outside character is tested by consuming it: before the
// match "the start of the text or a non-word character" (or "a word character"), after it "the end
// of the text or a non-word character" (or "a word character"). Consumed neighbours sit in named
// groups so that `find` can report the span the expression itself matched. A boundary at the end
// of the match after something whose last character may be of either kind (an alternation of
// words and signs, a class such as [^;]) splits it by that kind: the matches ending with a word
// character, then their test; the others, then theirs. Anything else is refused when compiling,
// never given the ASCII answer.
//
// Matching stays what RE2 gives: linear in the input. The rewriting adds one or two large classes
// per boundary (every non-word character spelled out in UTF-8 is a big program); it never copies
// them into the branches of an alternation, which would leave RE2's DFA without memory and make
// it fall back on its much slower NFA.
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/regex.hpp"
#include "platform/regex_literals.hpp"
#include "platform/regex_syntax.hpp"
#include "platform/utf8.hpp"

namespace vorelin::platform::regex {
namespace {

constexpr std::string_view kWordItems = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";
// Both closed under case folding: (?-i:...) spares the compiler folding every range of them.
constexpr std::string_view kWordClass = "(?-i:[\\p{L}\\p{M}\\p{Nd}\\p{Pc}])";
constexpr std::string_view kNonWordClass = "(?-i:[^\\p{L}\\p{M}\\p{Nd}\\p{Pc}])";
constexpr std::string_view kNever = "[^\\x00-\\x{10FFFF}]";

// Which kinds of character a set may hold.
struct Kinds {
    bool word = false;
    bool other = false;

    Kinds& operator|=(Kinds k) {
        word |= k.word;
        other |= k.other;
        return *this;
    }
    bool mixed() const { return word && other; }
};

constexpr Kinds kWord{true, false};
constexpr Kinds kOther{false, true};
constexpr Kinds kAny{true, true};

bool is_word_code_point(char32_t cp) {
    if (cp < 0x80) {
        return (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') ||
               cp == '_';
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    static const RE2 word{std::string(kWordClass)};
    std::string bytes;
    utf8::append(bytes, cp);
    return RE2::FullMatch(bytes, word);
}

Kinds kinds_of(char32_t cp) {
    return is_word_code_point(cp) ? kWord : kOther;
}

// The kinds of a range of code points; long non-ASCII ranges are not looked through.
Kinds kinds_of_range(char32_t lo, char32_t hi) {
    if (hi < lo) return {};
    if (hi >= 0x80 && hi - lo > 4096) return kAny;
    Kinds k;
    for (char32_t c = lo; c <= hi && !k.mixed(); ++c) k |= kinds_of(c);
    return k;
}

// Unicode properties by name: word-only, other-only, or both.
Kinds kinds_of_property(std::string_view name, bool negated) {
    static constexpr std::string_view word_only[] = {"L", "Lu", "Ll", "Lt", "Lm", "Lo",
                                                     "M", "Mn", "Mc", "Me", "Nd", "Pc"};
    static constexpr std::string_view other_only[] = {"Z",  "Zs", "Zl", "Zp", "S",  "Sm", "Sc",
                                                      "Sk", "So", "Cc", "Cf", "Co", "Cs", "Pd",
                                                      "Ps", "Pe", "Pi", "Pf", "Po", "Nl", "No"};
    if (!negated) {
        for (auto n : word_only) {
            if (n == name) return kWord;
        }
        for (auto n : other_only) {
            if (n == name) return kOther;
        }
    }
    return kAny;
}

// A node of the expression. Leaves keep their text as written.
struct Node {
    enum Kind {
        Char,      // one character, possibly escaped
        Set,       // a class: [...], ., \d, \pL, ...
        Quoted,    // \Q...\E
        Start,     // ^ or \A: the character before is the start of the text (or a line feed)
        End,       // $ or \z: the character after is the end of the text (or a line feed)
        Boundary,  // \b or \B
        Flags,     // (?i) and the like: no text of its own
        Group,
        Concat,
        Alternation,
        Repeat,
        Literal,  // text written by the rewriting
    } kind = Literal;
    std::string text;                // leaves: the source; Group: the opening; Repeat: the operator
    Kinds kinds;                     // Char, Set: the characters it may match
    Kinds first_kinds, last_kinds;   // Quoted: its first and last characters
    bool negated = false;            // Boundary: \B; Set: a negated bracket class
    bool capturing = false;          // Group
    bool bracket = false;            // Set: written as [...]
    std::vector<std::string> items;  // Set, bracket: the items as written
    std::vector<Kinds> item_kinds;
    int min = 1, max = 1;  // Repeat; max -1: unbounded
    std::size_t offset = 0;
    std::vector<Node> kids;
};

Node leaf(Node::Kind kind, std::string text) {
    Node n;
    n.kind = kind;
    n.text = std::move(text);
    return n;
}

class Parser {
public:
    explicit Parser(std::string_view p) : p_(p) {}

    Node whole() {
        Node n = alternation();
        if (pos_ != p_.size()) fail("unbalanced ')'");
        return n;
    }

private:
    [[noreturn]] void fail(const std::string& why) const {
        throw CompileError("cannot read the expression for its word boundaries at offset " +
                           std::to_string(pos_) + ": " + why);
    }
    bool at_end() const { return pos_ >= p_.size(); }
    char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < p_.size() ? p_[pos_ + ahead] : '\0';
    }

    Node alternation() {
        Node first = concatenation();
        if (peek() != '|' || at_end()) return first;
        Node alt;
        alt.kind = Node::Alternation;
        alt.kids.push_back(std::move(first));
        while (!at_end() && peek() == '|') {
            ++pos_;
            alt.kids.push_back(concatenation());
        }
        return alt;
    }

    Node concatenation() {
        Node cat;
        cat.kind = Node::Concat;
        cat.offset = pos_;
        while (!at_end() && peek() != '|' && peek() != ')') cat.kids.push_back(repeated());
        return cat;
    }

    Node repeated() {
        Node n = atom();
        for (;;) {
            const std::size_t start = pos_;
            int min = 0;
            int max = 0;
            const char c = peek();
            if (c == '*') {
                min = 0, max = -1, ++pos_;
            } else if (c == '+') {
                min = 1, max = -1, ++pos_;
            } else if (c == '?') {
                min = 0, max = 1, ++pos_;
            } else if (c == '{' && counted(min, max)) {
            } else {
                return n;
            }
            if (peek() == '?') ++pos_;
            Node r;
            r.kind = Node::Repeat;
            r.text = std::string(p_.substr(start, pos_ - start));
            r.min = min;
            r.max = max;
            r.offset = start;
            r.kids.push_back(std::move(n));
            n = std::move(r);
        }
    }

    bool counted(int& min, int& max) {
        const auto repeat = regex::counted_repeat(p_, pos_);
        if (!repeat) return false;
        min = static_cast<int>(repeat->min);
        max = static_cast<int>(repeat->max);
        pos_ = repeat->end;
        return true;
    }

    Node atom() {
        const std::size_t start = pos_;
        const char c = peek();
        Node n;
        switch (c) {
            case '(':
                n = group();
                break;
            case '[':
                n = bracket();
                break;
            case '\\':
                n = escape();
                break;
            case '.':
                ++pos_;
                n = leaf(Node::Set, ".");
                n.kinds = kAny;
                break;
            case '^':
                ++pos_;
                n = leaf(Node::Start, "^");
                break;
            case '$':
                ++pos_;
                n = leaf(Node::End, "$");
                break;
            default: {
                const char32_t cp = code_point();
                n = leaf(Node::Char, std::string(p_.substr(start, pos_ - start)));
                n.kinds = kinds_of(cp);
                break;
            }
        }
        n.offset = start;
        return n;
    }

    // A UTF-8 character of the expression (a stray byte counts as itself).
    char32_t code_point() {
        const auto lead = static_cast<unsigned char>(p_[pos_++]);
        if (lead < 0x80) return lead;
        // The bytes the lead announces after itself; a stray continuation byte announces none.
        int need = lead >= 0xC0 ? static_cast<int>(utf8::length_from_lead(lead)) - 1 : 0;
        char32_t cp = lead & (0x3F >> need);
        while (need-- > 0 && !at_end() && (static_cast<unsigned char>(peek()) & 0xC0) == 0x80) {
            cp = (cp << 6) | (static_cast<unsigned char>(p_[pos_++]) & 0x3F);
        }
        return cp;
    }

    Node group() {
        const std::size_t start = pos_;
        ++pos_;
        bool capturing = true;
        if (peek() == '?') {
            ++pos_;
            if ((peek() == 'P' && peek(1) == '<') || peek() == '<') {
                const std::size_t end = p_.find('>', pos_);
                if (end == std::string_view::npos) fail("unterminated group name");
                pos_ = end + 1;
            } else {
                while (!at_end() &&
                       std::string_view("imsU-").find(peek()) != std::string_view::npos) {
                    ++pos_;
                }
                if (peek() == ')') {
                    ++pos_;
                    return leaf(Node::Flags, std::string(p_.substr(start, pos_ - start)));
                }
                if (peek() != ':') fail("unknown group");
                ++pos_;
                capturing = false;
            }
        }
        Node g;
        g.kind = Node::Group;
        g.capturing = capturing;
        g.text = std::string(p_.substr(start, pos_ - start));
        g.kids.push_back(alternation());
        if (peek() != ')') fail("missing ')'");
        ++pos_;
        return g;
    }

    // \p{Name}, \pN (after the letter): the name.
    std::string_view property_name() {
        if (peek() == '{') {
            const std::size_t end = p_.find('}', pos_);
            if (end == std::string_view::npos) fail("unterminated \\p{");
            const std::string_view name = p_.substr(pos_ + 1, end - pos_ - 1);
            pos_ = end + 1;
            return name;
        }
        if (at_end()) fail("\\p without a name");
        return p_.substr(pos_++, 1);
    }

    char32_t hex_escape() {
        std::size_t end;
        std::size_t from;
        if (peek() == '{') {
            end = p_.find('}', pos_);
            if (end == std::string_view::npos) fail("unterminated \\x{");
            from = pos_ + 1;
        } else {
            from = pos_;
            end = pos_ + 2;
            if (end > p_.size()) fail("short \\x");
        }
        char32_t cp = 0;
        for (std::size_t i = from; i < end; ++i) {
            const char h = p_[i];
            const int v = h >= '0' && h <= '9'   ? h - '0'
                          : h >= 'a' && h <= 'f' ? h - 'a' + 10
                          : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                 : -1;
            if (v < 0) fail("bad \\x");
            cp = std::min<char32_t>(cp * 16 + static_cast<char32_t>(v), 0x110000);
        }
        pos_ = peek() == '{' ? end + 1 : end;
        return cp;
    }

    // One escape, outside or inside a class: what it matches. A single character sets `cp`.
    Kinds escape_kinds(bool& single, char32_t& cp, bool& boundary, bool& negated_boundary,
                       bool in_class) {
        ++pos_;  // backslash
        if (at_end()) fail("trailing backslash");
        const auto c = static_cast<unsigned char>(p_[pos_++]);
        single = false;
        boundary = false;
        if (c < 0x80 && !std::isalnum(c)) {
            single = true;
            cp = c;
            return kinds_of(cp);
        }
        switch (c) {
            case 'b':
            case 'B':
                if (in_class) fail("\\b inside a class");
                boundary = true;
                negated_boundary = c == 'B';
                return {};
            case 'd':
            case 'w':
                return kWord;
            case 's':
            case 'W':
                return kOther;
            case 'D':
            case 'S':
            case 'C':
                return kAny;
            case 'p':
            case 'P':
                return kinds_of_property(property_name(), c == 'P');
            case 'x':
                single = true;
                cp = hex_escape();
                return kinds_of(cp);
            case 'a':
            case 'f':
            case 't':
            case 'n':
            case 'r':
            case 'v':
                single = true;
                cp = c == 'a'   ? 7
                     : c == 'f' ? 12
                     : c == 't' ? 9
                     : c == 'n' ? 10
                     : c == 'r' ? 13
                                : 11;
                return kOther;
            default:
                if (c >= '0' && c <= '7') {
                    cp = c - '0';
                    for (int k = 0; k < 2 && peek() >= '0' && peek() <= '7'; ++k) {
                        cp = cp * 8 + static_cast<char32_t>(p_[pos_++] - '0');
                    }
                    single = true;
                    return kinds_of(cp);
                }
                // Other letters RE2 does not accept: let it say so.
                return kAny;
        }
    }

    Node escape() {
        const std::size_t start = pos_;
        if (peek(1) == 'Q') return quoted();
        if (peek(1) == 'A' || peek(1) == 'z') {
            const bool text_start = peek(1) == 'A';
            pos_ += 2;
            return leaf(text_start ? Node::Start : Node::End, std::string(p_.substr(start, 2)));
        }
        bool single = false;
        bool boundary = false;
        bool negated = false;
        char32_t cp = 0;
        const Kinds k = escape_kinds(single, cp, boundary, negated, false);
        const std::string text(p_.substr(start, pos_ - start));
        if (boundary) {
            Node b = leaf(Node::Boundary, text);
            b.negated = negated;
            return b;
        }
        Node n = leaf(single ? Node::Char : Node::Set, text);
        n.kinds = k;
        return n;
    }

    Node quoted() {
        const std::size_t start = pos_;
        pos_ += 2;
        const std::size_t end = p_.find("\\E", pos_);
        const std::size_t stop = end == std::string_view::npos ? p_.size() : end;
        Node q = leaf(Node::Quoted, {});
        bool first = true;
        while (pos_ < stop) {
            const Kinds k = kinds_of(code_point());
            if (first) q.first_kinds = k;
            q.last_kinds = k;
            first = false;
        }
        pos_ = end == std::string_view::npos ? p_.size() : end + 2;
        q.text = std::string(p_.substr(start, pos_ - start));
        return q;
    }

    // One item of a bracket class: its kinds, and the character when it is a single one.
    Kinds class_item(bool& single, char32_t& cp) {
        single = false;
        if (peek() == '[' && peek(1) == ':') {
            const std::size_t end = p_.find(":]", pos_ + 2);
            if (end == std::string_view::npos) fail("unterminated [:");
            const std::string_view name = p_.substr(pos_ + 2, end - pos_ - 2);
            pos_ = end + 2;
            static constexpr std::string_view word[] = {"alnum", "alpha", "digit", "lower",
                                                        "upper", "word",  "xdigit"};
            static constexpr std::string_view other[] = {"blank", "cntrl", "space"};
            for (auto w : word) {
                if (w == name) return kWord;
            }
            for (auto o : other) {
                if (o == name) return kOther;
            }
            return kAny;
        }
        if (peek() == '\\') {
            bool boundary = false;
            bool negated = false;
            return escape_kinds(single, cp, boundary, negated, true);
        }
        single = true;
        cp = code_point();
        return kinds_of(cp);
    }

    Node bracket() {
        const std::size_t start = pos_;
        ++pos_;
        Node s = leaf(Node::Set, {});
        s.bracket = true;
        if (peek() == '^') {
            s.negated = true;
            ++pos_;
        }
        bool first = true;
        Kinds all;
        for (;;) {
            if (at_end()) fail("unterminated class");
            if (peek() == ']' && !first) {
                ++pos_;
                break;
            }
            const std::size_t item_start = pos_;
            bool single = false;
            char32_t lo = 0;
            Kinds k;
            if (first && peek() == ']') {
                ++pos_;
                single = true;
                lo = ']';
                k = kOther;
            } else {
                k = class_item(single, lo);
            }
            first = false;
            if (peek() == '-' && peek(1) != ']' && pos_ + 1 < p_.size()) {
                ++pos_;
                bool single_hi = false;
                char32_t hi = 0;
                const Kinds hk = class_item(single_hi, hi);
                k = single && single_hi ? kinds_of_range(lo, hi) : (k |= hk, kAny);
            }
            s.items.emplace_back(p_.substr(item_start, pos_ - item_start));
            s.item_kinds.push_back(k);
            all |= k;
        }
        s.text = std::string(p_.substr(start, pos_ - start));
        // A negated class holds the other kind for certain, and this kind unless its items cover
        // every character of it (only \w and \W are recognised as doing that).
        if (s.negated) {
            Kinds k;
            k.word = true;
            k.other = true;
            for (const auto& item : s.items) {
                if (item == "\\w") k.word = false;
                if (item == "\\W") k.other = false;
            }
            s.kinds = k;
        } else {
            s.kinds = all;
        }
        return s;
    }

    std::string_view p_;
    std::size_t pos_ = 0;
};

// What may stand at one end of a node: the kinds of its first (or last) character, and whether
// it may match nothing at all (then what is around it shows through).
struct End {
    Kinds kinds;
    bool empty = true;
    bool asserted = false;  // an empty path through it passes a test of the position
};

End first_of(const Node& n);
End last_of(const Node& n);

End ends_of(const Node& n, bool first) {
    switch (n.kind) {
        case Node::Char:
        case Node::Set:
            return {n.kinds, false};
        case Node::Quoted: {
            const Kinds k = first ? n.first_kinds : n.last_kinds;
            return {k, !k.word && !k.other};
        }
        case Node::Start:  // the character before is the start of the text or a line feed
            return first ? End{{}, true, true} : End{kOther, false};
        case Node::End:  // the character after is the end of the text or a line feed
            return first ? End{kOther, false} : End{{}, true, true};
        case Node::Boundary:
            return {{}, true, true};
        case Node::Flags:
            return {};
        case Node::Literal:
            return {kAny, false};
        case Node::Group:
            return ends_of(n.kids[0], first);
        case Node::Repeat: {
            End e = ends_of(n.kids[0], first);
            if (n.min == 0) e.empty = true;
            return e;
        }
        case Node::Alternation: {
            End e{{}, false};
            for (const Node& k : n.kids) {
                const End b = ends_of(k, first);
                e.kinds |= b.kinds;
                e.empty = e.empty || b.empty;
                e.asserted = e.asserted || b.asserted;
            }
            return e;
        }
        case Node::Concat: {
            End e;
            const std::size_t count = n.kids.size();
            for (std::size_t i = 0; i < count; ++i) {
                const End k = ends_of(n.kids[first ? i : count - 1 - i], first);
                e.kinds |= k.kinds;
                e.asserted = e.asserted || k.asserted;
                if (!k.empty) {
                    e.empty = false;
                    return e;
                }
            }
            return e;
        }
    }
    return {kAny, false};
}

End first_of(const Node& n) {
    return ends_of(n, true);
}
End last_of(const Node& n) {
    return ends_of(n, false);
}

// What may stand beside a boundary: characters of the expression, or the edge of the match (a
// character outside it, or the edge of the text).
struct Side {
    Kinds kinds;
    bool edge = false;
    bool asserted = false;  // a test of the position may stand in between

    void add(End e, const Side& beyond) {
        kinds |= e.kinds;
        if (e.empty) {
            kinds |= beyond.kinds;
            edge = edge || beyond.edge;
            asserted = asserted || e.asserted || beyond.asserted;
        }
    }
    // Exactly one kind of character, and nothing else.
    bool fixed() const { return !edge && kinds.mixed() == false && (kinds.word || kinds.other); }
    // Only the edge of the match, with nothing between: a neighbour consumed there would move
    // any later test of the position (^, $, another boundary) off its place.
    bool only_edge() const { return edge && !asserted && !kinds.word && !kinds.other; }
};

// The matches of a node that end with a word character, and those that end with another one: two
// expressions (either may be missing) whose alternation is the node. Nothing when the node's end
// cannot be split that way (a repetition, a possibly empty end, any character).
struct Parts {
    std::optional<Node> word, other;
};

Node group_of(Node child, const Node& like) {
    Node g;
    g.kind = Node::Group;
    // The expression's own groups never capture where neighbours are captured; a copy must not
    // repeat a group's name either.
    g.text = like.kind == Node::Group && !like.capturing ? like.text : "(?:";
    g.kids.push_back(std::move(child));
    return g;
}

std::optional<Node> alternation_of(std::vector<Node> branches) {
    if (branches.empty()) return std::nullopt;
    if (branches.size() == 1) return std::move(branches[0]);
    Node alt;
    alt.kind = Node::Alternation;
    alt.kids = std::move(branches);
    return alt;
}

std::optional<Parts> split_class(const Node& cls) {
    const auto item_text = [](const std::string& item) {
        if (item == "]" || item == "-" || item == "^" || item == "[") return "\\" + item;
        return item;
    };
    Parts parts;
    if (cls.negated) {
        std::string items;
        for (std::size_t k = 0; k < cls.items.size(); ++k) {
            if (cls.item_kinds[k].word) return std::nullopt;  // a word character taken out of \w
            items += item_text(cls.items[k]);
        }
        parts.word = leaf(Node::Literal, std::string(kWordClass));
        parts.other = leaf(Node::Literal, "(?-i:[^" + std::string(kWordItems) + items + "])");
        return parts;
    }
    std::string w;
    std::string o;
    for (std::size_t k = 0; k < cls.items.size(); ++k) {
        const Kinds ik = cls.item_kinds[k];
        if (ik.mixed()) return std::nullopt;
        (ik.word ? w : o) += item_text(cls.items[k]);
    }
    if (!w.empty()) parts.word = leaf(Node::Literal, "[" + w + "]");
    if (!o.empty()) parts.other = leaf(Node::Literal, "[" + o + "]");
    return parts;
}

std::optional<Parts> split_by_last(const Node& n) {
    switch (n.kind) {
        case Node::Char:
        case Node::Set:
        case Node::Quoted: {
            const Kinds k = n.kind == Node::Quoted ? n.last_kinds : n.kinds;
            if (!k.mixed()) {
                if (k.word) return Parts{n, std::nullopt};
                if (k.other) return Parts{std::nullopt, n};
                return std::nullopt;
            }
            if (n.kind == Node::Set && n.bracket) return split_class(n);
            return std::nullopt;
        }
        case Node::Group: {
            auto inner = split_by_last(n.kids[0]);
            if (!inner) return std::nullopt;
            if (inner->word) inner->word = group_of(std::move(*inner->word), n);
            if (inner->other) inner->other = group_of(std::move(*inner->other), n);
            return inner;
        }
        case Node::Alternation: {
            std::vector<Node> word;
            std::vector<Node> other;
            for (const Node& branch : n.kids) {
                auto b = split_by_last(branch);
                if (!b) return std::nullopt;
                if (b->word) word.push_back(std::move(*b->word));
                if (b->other) other.push_back(std::move(*b->other));
            }
            return Parts{alternation_of(std::move(word)), alternation_of(std::move(other))};
        }
        case Node::Concat: {
            if (n.kids.empty()) return std::nullopt;
            const Node& last = n.kids.back();
            if (last_of(last).empty) return std::nullopt;
            auto tail = split_by_last(last);
            if (!tail) return std::nullopt;
            const auto with_prefix = [&n](std::optional<Node>& part) {
                if (!part) return;
                Node cat;
                cat.kind = Node::Concat;
                cat.kids.assign(n.kids.begin(), n.kids.end() - 1);
                cat.kids.push_back(std::move(*part));
                part = std::move(cat);
            };
            with_prefix(tail->word);
            with_prefix(tail->other);
            return tail;
        }
        default:
            return std::nullopt;
    }
}

class Rewriter {
public:
    explicit Rewriter(Node& root) : root_(root) {}

    bool context_groups() const { return groups_ > 0; }

    void run() {
        leading_ = front_boundary(root_);
        visit(root_, Side{{}, true}, Side{{}, true});
    }

private:
    [[noreturn]] static void refuse(const Node& b, const std::string& why) {
        throw CompileError(b.text + " at offset " + std::to_string(b.offset) +
                           " cannot be given its Unicode meaning: " + why);
    }

    // The boundary every path starts with, if there is one.
    static const Node* front_boundary(const Node& n) {
        switch (n.kind) {
            case Node::Boundary:
                return &n;
            case Node::Group:
                return front_boundary(n.kids[0]);
            case Node::Concat:
                for (const Node& k : n.kids) {
                    if (k.kind == Node::Flags) continue;
                    return front_boundary(k);
                }
                return nullptr;
            default:
                return nullptr;
        }
    }

    void visit(Node& n, Side before, Side after) {
        switch (n.kind) {
            case Node::Boundary:
                decide(n, before, after);
                return;
            case Node::Group:
            case Node::Alternation:
                for (Node& k : n.kids) visit(k, before, after);
                return;
            case Node::Repeat: {
                // Between two repetitions the child stands beside itself.
                if (n.max != 1) {
                    before.kinds |= last_of(n.kids[0]).kinds;
                    after.kinds |= first_of(n.kids[0]).kinds;
                }
                visit(n.kids[0], before, after);
                return;
            }
            case Node::Concat: {
                const std::size_t count = n.kids.size();
                // What may follow each node; what precedes it is carried along the walk. A split
                // rewrites nodes in place, so the places stay valid.
                std::vector<Side> afters(count + 1);
                afters[count] = after;
                for (std::size_t i = count; i-- > 0;) {
                    Side s;
                    s.add(first_of(n.kids[i]), afters[i + 1]);
                    afters[i] = s;
                }
                Side left = before;
                for (std::size_t i = 0; i < count; ++i) {
                    Node& k = n.kids[i];
                    if (k.kind == Node::Boundary && i > 0 && split(n, i, afters[i + 1])) {
                        // n.kids[i - 1] now holds the node in two, each part with its test.
                        Side s;
                        s.add(last_of(n.kids[i - 1]), Side{});
                        left = s;
                        continue;
                    }
                    visit(k, left, afters[i + 1]);
                    Side s;
                    s.add(last_of(n.kids[i]), left);
                    left = s;
                }
                return;
            }
            default:
                return;
        }
    }

    // Is the boundary true between a character of kind `left_word` and one of kind `right_word`?
    static bool holds(const Node& b, bool left_word, bool right_word) {
        return (left_word != right_word) != b.negated;
    }

    std::string after_test(bool left_word, const Node& b) {
        // The character after must be a word character, or a non-word one / the end of the text.
        const bool want_word = holds(b, left_word, true);
        return "(?P<tessaryn_after_" + std::to_string(++groups_) + ">" +
               (want_word ? std::string(kWordClass) : "\\z|" + std::string(kNonWordClass)) + ")";
    }

    void decide(Node& b, const Side& before, const Side& after) {
        if (before.fixed() && after.fixed()) {
            const bool yes = holds(b, before.kinds.word, after.kinds.word);
            // Zero-width like the boundary: what comes next still sees through it.
            b = leaf(Node::Flags, yes ? "(?:)" : std::string(kNever));
            return;
        }
        if (after.fixed() && before.only_edge()) {
            if (&b != leading_) refuse(b, "it starts some paths of the expression, not all");
            const bool want_word = holds(b, true, after.kinds.word);
            // "The start of the text or a non-word character" before a match that starts with a
            // non-word character: the two readings overlap at the start of the text, and `find`
            // could not tell where the match starts.
            if (!want_word && !after.kinds.word) {
                refuse(b, "a non-word character both before and at the start of the match");
            }
            ++groups_;
            b = leaf(Node::Literal, "(?P<tessaryn_before>" +
                                        (want_word ? std::string(kWordClass)
                                                   : "\\A|" + std::string(kNonWordClass)) +
                                        ")");
            return;
        }
        if (before.fixed() && after.only_edge()) {
            b = leaf(Node::Literal, after_test(before.kinds.word, b));
            return;
        }
        refuse(b, "neither side is fixed by the expression");
    }

    // A boundary at the end of the match after a node whose last character may be of either
    // kind: the node in two, each part followed by the test its kind needs.
    bool split(Node& cat, std::size_t i, const Side& after) {
        Node& b = cat.kids[i];
        Node& prev = cat.kids[i - 1];
        if (!after.only_edge() || !last_of(prev).kinds.mixed() || last_of(prev).empty) return false;
        auto parts = split_by_last(prev);
        if (!parts) return false;
        std::vector<Node> branches;
        for (bool word : {true, false}) {
            std::optional<Node>& part = word ? parts->word : parts->other;
            if (!part) continue;
            Node branch;
            branch.kind = Node::Concat;
            branch.kids.push_back(std::move(*part));
            branch.kids.push_back(leaf(Node::Literal, after_test(word, b)));
            branches.push_back(std::move(branch));
        }
        Node g;
        g.kind = Node::Group;
        g.text = "(?:";
        g.kids.push_back(*alternation_of(std::move(branches)));
        prev = std::move(g);
        // The boundary's place is kept (empty), so that nodes keep their places while the
        // expression is walked.
        b = leaf(Node::Flags, {});
        return true;
    }

    Node& root_;
    const Node* leading_ = nullptr;
    int groups_ = 0;
};

bool has_boundary(const Node& n) {
    if (n.kind == Node::Boundary) return true;
    for (const Node& k : n.kids) {
        if (has_boundary(k)) return true;
    }
    return false;
}

void emit(const Node& n, bool keep_captures, std::string& out) {
    switch (n.kind) {
        case Node::Group:
            out += n.capturing && !keep_captures ? "(?:" : n.text;
            emit(n.kids[0], keep_captures, out);
            out += ')';
            return;
        case Node::Concat:
            for (const Node& k : n.kids) emit(k, keep_captures, out);
            return;
        case Node::Alternation:
            for (std::size_t i = 0; i < n.kids.size(); ++i) {
                if (i > 0) out += '|';
                emit(n.kids[i], keep_captures, out);
            }
            return;
        case Node::Repeat:
            emit(n.kids[0], keep_captures, out);
            out += n.text;
            return;
        default:
            out += n.text;
            return;
    }
}

// ---- The opening of a match, for `lead_screen` (regex_literals.hpp) ----

// How a match of a node may begin: its first `limit` characters in lower case, and whether more
// may follow (`open`); a shorter closed text is a whole match. Nothing: unknown (a class, a
// character outside ASCII, ...), or too many texts to be worth it.
struct Opening {
    std::string text;
    bool open = false;
    bool operator==(const Opening&) const = default;
    bool operator<(const Opening& o) const {
        return text != o.text ? text < o.text : open < o.open;
    }
};
using Openings = std::vector<Opening>;

constexpr std::size_t kMaxOpenings = 256;

std::optional<char> plain_char(const Node& n) {
    const std::string& t = n.text;
    unsigned char c = 0;
    if (t.size() == 1) {
        c = static_cast<unsigned char>(t[0]);
    } else if (t.size() == 2 && t[0] == '\\' && static_cast<unsigned char>(t[1]) < 0x80 &&
               std::ispunct(static_cast<unsigned char>(t[1]))) {
        c = static_cast<unsigned char>(t[1]);
    } else {
        return std::nullopt;
    }
    if (c >= 0x80 || c < 0x20) return std::nullopt;
    return static_cast<char>(std::tolower(c));
}

std::optional<Openings> tidy(Openings o) {
    std::sort(o.begin(), o.end());
    o.erase(std::unique(o.begin(), o.end()), o.end());
    if (o.size() > kMaxOpenings) return std::nullopt;
    return o;
}

Openings only_empty() {
    return {Opening{}};
}

std::optional<Openings> openings_of(const Node& n, std::size_t limit);

// `a` followed by `b` (nothing: `b` unknown).
std::optional<Openings> followed(const Openings& a, const std::optional<Openings>& b,
                                 std::size_t limit) {
    Openings out;
    for (const Opening& x : a) {
        if (x.open || x.text.size() >= limit) {
            out.push_back({x.text, true});
        } else if (!b) {
            if (x.text.empty()) return std::nullopt;
            out.push_back({x.text, true});
        } else {
            for (const Opening& y : *b) {
                std::string t = x.text + y.text;
                const bool cut = t.size() > limit;
                if (cut) t.resize(limit);
                out.push_back({std::move(t), y.open || cut});
            }
        }
    }
    return tidy(std::move(out));
}

std::optional<Openings> sequence_openings(std::span<const Node> kids, std::size_t limit) {
    Openings acc = only_empty();
    for (const Node& k : kids) {
        if (std::all_of(acc.begin(), acc.end(), [](const Opening& o) { return o.open; })) break;
        auto next = followed(acc, openings_of(k, limit), limit);
        if (!next) return std::nullopt;
        acc = std::move(*next);
    }
    return acc;
}

std::optional<Openings> openings_of(const Node& n, std::size_t limit) {
    switch (n.kind) {
        case Node::Char:
            if (const auto c = plain_char(n)) return Openings{{std::string(1, *c), false}};
            return std::nullopt;
        case Node::Start:
        case Node::End:
        case Node::Boundary:
        case Node::Flags:
            return only_empty();  // tests of the position only widen what is allowed here
        case Node::Group:
            return openings_of(n.kids[0], limit);
        case Node::Concat:
            return sequence_openings(n.kids, limit);
        case Node::Alternation: {
            Openings all;
            for (const Node& k : n.kids) {
                const auto o = openings_of(k, limit);
                if (!o) return std::nullopt;
                all.insert(all.end(), o->begin(), o->end());
            }
            return tidy(std::move(all));
        }
        case Node::Repeat: {
            auto o = openings_of(n.kids[0], limit);
            if (!o) return std::nullopt;
            // More repetitions may follow a whole one: kept as "and more may follow".
            if (n.max != 1) {
                for (Opening& x : *o) x.open = true;
            }
            if (n.min == 0) o->push_back(Opening{});
            return tidy(std::move(*o));
        }
        default:
            return std::nullopt;
    }
}

bool is_blanks(const Node& n) {
    return n.kind == Node::Repeat && n.min <= 1 && n.max == -1 && n.kids[0].kind == Node::Set &&
           n.kids[0].text == "\\s";
}

}  // namespace

BoundaryRewrite rewrite_word_boundaries(std::string_view pattern) {
    if (pattern.find("\\b") == std::string_view::npos &&
        pattern.find("\\B") == std::string_view::npos) {
        return {std::string(pattern), false};
    }
    Node root = Parser(pattern).whole();
    if (!has_boundary(root)) return {std::string(pattern), false};
    Rewriter rewriter(root);
    rewriter.run();
    std::string out;
    out.reserve(pattern.size() + 64);
    // The expression's own groups stop capturing when neighbours are captured: only the named
    // groups of the neighbours are left, and `find` reads them.
    emit(root, !rewriter.context_groups(), out);
    return {std::move(out), rewriter.context_groups()};
}

std::optional<LeadScreen> lead_screen(std::string_view pattern) {
    if (pattern.find("\\s") == std::string_view::npos) return std::nullopt;
    std::optional<Node> parsed;
    try {
        parsed = Parser(pattern).whole();
    } catch (const CompileError&) {
        return std::nullopt;
    }
    // The sequence the whole expression is, through groups that only wrap it.
    const Node* top = &*parsed;
    while (top->kind == Node::Group || (top->kind == Node::Concat && top->kids.size() == 1)) {
        top = &top->kids[0];
    }
    if (top->kind != Node::Concat) return std::nullopt;
    const std::span<const Node> kids = top->kids;
    const auto gap = std::find_if(kids.begin(), kids.end(), is_blanks);
    if (gap == kids.begin() || gap == kids.end()) return std::nullopt;
    // The openers: a few whole texts without blanks (a blank run then follows one opener end
    // only, which keeps the screen linear). An opener longer than two characters must be a word,
    // perhaps after a character or two of punctuation (";if"), one of several: other long texts,
    // and a single word, are selective literals of their own, the texts that hold them mostly
    // match, and a screen would only add its pass to the search.
    constexpr std::size_t kLimit = LeadScreen::kMaxOpener;
    const auto before = sequence_openings(kids.subspan(0, gap - kids.begin()), kLimit + 1);
    if (!before || before->size() > 16) return std::nullopt;
    std::vector<std::string> openers;
    for (const Opening& o : *before) {
        if (o.open || o.text.empty() || o.text.size() > kLimit) return std::nullopt;
        if (o.text.find_first_of(" \t\n\v\f\r") != std::string::npos) return std::nullopt;
        if (o.text.size() > 2) {
            const std::size_t word = o.text.find_first_of("abcdefghijklmnopqrstuvwxyz");
            if (word == std::string::npos || word > 2 ||
                !std::all_of(o.text.begin() + static_cast<std::ptrdiff_t>(word), o.text.end(),
                             [](char c) { return std::islower(static_cast<unsigned char>(c)); })) {
                return std::nullopt;
            }
        }
        openers.push_back(o.text);
    }
    const bool words = std::any_of(openers.begin(), openers.end(),
                                   [](const std::string& o) { return o.size() > 2; });
    // An opener that ends with another one adds nothing: wherever it is followed, after blanks,
    // by a start of the rest, so is the shorter one. The screen is handed the others, and the
    // "several" above counts them (";if" and "if" are one word).
    std::vector<std::string> own;
    for (const std::string& o : openers) {
        const bool ends_with_another =
            std::any_of(openers.begin(), openers.end(), [&](const std::string& other) {
                return other.size() < o.size() && o.ends_with(other);
            });
        if (!ends_with_another) own.push_back(o);
    }
    if (words && own.size() < 2) return std::nullopt;
    const auto after =
        sequence_openings(kids.subspan(gap - kids.begin() + 1), LeadScreen::kMaxNext);
    if (!after) return std::nullopt;
    std::vector<std::string> next;
    for (const Opening& o : *after) {
        // The rest may be empty or begin with anything, or with a blank: the screen passes over
        // every blank after an opener, so what follows must begin with something else.
        if (o.text.empty() || std::isspace(static_cast<unsigned char>(o.text[0]))) {
            return std::nullopt;
        }
        next.push_back(o.text);
    }
    return LeadScreen(own, next);
}

}  // namespace vorelin::platform::regex
