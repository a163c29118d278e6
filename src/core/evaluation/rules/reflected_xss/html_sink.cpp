#include "core/evaluation/rules/reflected_xss/html_sink.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/agent_config/logging.hpp"
#include "platform/utf8.hpp"

namespace vorelin::evaluation::rules::reflected_xss::html_sink {

namespace {

constexpr unsigned char lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}
constexpr bool is_alpha(unsigned char c) {
    return lower(c) >= 'a' && lower(c) <= 'z';
}
constexpr bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_alnum(unsigned char c) {
    return is_alpha(c) || is_digit(c);
}
// Whitespace between the parts of a tag: tab, LF, FF and space, and CR, which the input stream
// turns into LF before the tokenizer sees it.
constexpr bool is_tag_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
// What a URL loses before its scheme is read (the brief's rule is wider than the URL parser's,
// which keeps controls other than tab and newlines inside: a host's older browser may not).
constexpr bool is_blank_or_control(char32_t c) {
    return c <= 0x20 || c == 0x7F;
}
// Blanks JavaScript skips before a handler's first token.
constexpr bool is_js_blank(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
// Characters of JavaScript identifiers and numbers: ASCII letters, digits, _ and $, an escape,
// and anything outside ASCII (read as a letter).
constexpr bool is_js_word(unsigned char c) {
    return is_alnum(c) || c == '_' || c == '$' || c == '\\' || c >= 0x80;
}

// Does `text` hold the lower-case ASCII `word` at `at`, ignoring ASCII case?
bool has_word_at(std::string_view text, std::size_t at, std::string_view word) {
    if (at > text.size() || text.size() - at < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (lower(static_cast<unsigned char>(text[at + k])) != word[k]) return false;
    }
    return true;
}

// A tag or attribute name, lower-cased, as far as any name this check acts on reaches.
class Name {
public:
    void clear() { len_ = 0; }
    void add(unsigned char c) {
        if (len_ < bytes_.size()) bytes_[len_] = static_cast<char>(lower(c));
        ++len_;
    }
    // The name, or "" when it is longer than any name looked for.
    std::string_view view() const {
        return len_ <= bytes_.size() ? std::string_view(bytes_.data(), len_) : std::string_view();
    }
    bool is_event_handler() const { return len_ > 2 && bytes_[0] == 'o' && bytes_[1] == 'n'; }

private:
    std::array<char, 16> bytes_{};
    std::size_t len_ = 0;
};

// Attributes whose value is a URL the browser may navigate to or load, and SVG animation
// attributes that can set one.
bool is_url_attribute(std::string_view name) {
    static constexpr std::string_view names[] = {
        "action",     "background", "cite", "classid", "codebase", "data",   "dynsrc",
        "formaction", "from",       "href", "icon",    "longdesc", "lowsrc", "manifest",
        "poster",     "profile",    "src",  "to",      "usemap",   "values", "xlink:href"};
    return !name.empty() && std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// A script's type that the browser runs as JavaScript (a classic script or a module): absent,
// empty, "module" or one of the JavaScript MIME types, matched whole (a parameter makes it
// something else). Other scripts are data blocks, whose quotes are no string literals.
bool runs_as_javascript(std::string_view html, std::size_t start, std::size_t end) {
    while (start < end && is_tag_space(static_cast<unsigned char>(html[start]))) ++start;
    while (end > start && is_tag_space(static_cast<unsigned char>(html[end - 1]))) --end;
    if (start == end) return true;
    static constexpr std::string_view types[] = {"module",
                                                 "application/ecmascript",
                                                 "application/javascript",
                                                 "application/x-ecmascript",
                                                 "application/x-javascript",
                                                 "text/ecmascript",
                                                 "text/javascript",
                                                 "text/javascript1.0",
                                                 "text/javascript1.1",
                                                 "text/javascript1.2",
                                                 "text/javascript1.3",
                                                 "text/javascript1.4",
                                                 "text/javascript1.5",
                                                 "text/jscript",
                                                 "text/livescript",
                                                 "text/x-ecmascript",
                                                 "text/x-javascript"};
    for (std::string_view type : types) {
        if (type.size() == end - start && has_word_at(html, start, type)) return true;
    }
    return false;
}

// What follows a start tag: the text up to its end tag is read as raw text of one of these kinds
// (the tree builder switches the tokenizer so for these HTML elements).
enum class Raw : std::uint8_t { None, Script, RawText, RcData, PlainText };

Raw raw_kind(std::string_view tag) {
    if (tag == "script") return Raw::Script;
    if (tag == "style" || tag == "xmp" || tag == "iframe" || tag == "noembed" ||
        tag == "noframes" || tag == "noscript") {
        return Raw::RawText;
    }
    if (tag == "textarea" || tag == "title") return Raw::RcData;
    if (tag == "plaintext") return Raw::PlainText;
    return Raw::None;
}

// One character of an attribute value with its character reference decoded: the code point (any
// value of 0x80 or more stands for "not ASCII") and the byte after it. Numeric references follow
// the tokenizer (the semicolon may be missing, leading zeros are allowed, 0, surrogates and values
// past U+10FFFF give U+FFFD); of the named ones only those giving a character a scheme is read by
// are decoded (colon, solidus, tab, newline), since any other gives a character no scheme holds.
struct Decoded {
    char32_t c;
    std::size_t next;
};

Decoded decode_value_char(std::string_view t, std::size_t i, std::size_t limit) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
    if (at(i) != '&') return {at(i), i + 1};
    if (i + 1 < limit && at(i + 1) == '#') {
        std::size_t j = i + 2;
        const bool hex = j < limit && lower(at(j)) == 'x';
        if (hex) ++j;
        const std::size_t digits = j;
        std::uint32_t value = 0;
        while (j < limit) {
            const unsigned char d = lower(at(j));
            std::uint32_t digit = 0;
            if (is_digit(d)) {
                digit = d - '0';
            } else if (hex && d >= 'a' && d <= 'f') {
                digit = 10 + (d - 'a');
            } else {
                break;
            }
            value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
            ++j;
        }
        if (j == digits) return {'&', i + 1};
        if (j < limit && at(j) == ';') ++j;
        const bool replaced =
            value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF);
        return {replaced ? char32_t{0xFFFD} : char32_t{value}, j};
    }
    std::size_t j = i + 1;
    while (j < limit && is_alnum(at(j))) ++j;
    if (j < limit && at(j) == ';') {
        const std::string_view name = t.substr(i + 1, j - i - 1);
        if (name == "colon") return {':', j + 1};
        if (name == "sol") return {'/', j + 1};
        if (name == "Tab") return {'\t', j + 1};
        if (name == "NewLine") return {'\n', j + 1};
    }
    return {'&', i + 1};
}

}  // namespace

// Reads the whole text once, recording every token boundary, the string literals of scripts and
// the URL and event-handler values that could run script. No recursion; every loop moves forward,
// so the work is linear in the text.
class Tokenizer {
public:
    explicit Tokenizer(HtmlReading& reading)
        : r_(reading), t_(reading.html_), n_(reading.html_.size()) {}

    void run() {
        r_.boundaries_.reserve(n_ / 4 + 8);  // a page of short tags: no regrowth
        std::size_t i = 0;
        while (i < n_) {
            const void* lt = std::memchr(t_.data() + i, '<', n_ - i);
            if (lt == nullptr) break;
            i = markup(static_cast<std::size_t>(static_cast<const char*>(lt) - t_.data()));
            const Raw raw = raw_;
            raw_ = Raw::None;
            switch (raw) {
                case Raw::None:
                    break;
                case Raw::Script: {
                    const std::size_t end = script_end(i);
                    if (script_is_javascript_) lex_script(i, end);
                    i = end;
                    break;
                }
                case Raw::RawText:
                case Raw::RcData:
                    i = raw_text_end(i, raw_name_);
                    break;
                case Raw::PlainText:
                    i = n_;
                    break;
            }
        }
    }

private:
    unsigned char at(std::size_t k) const { return static_cast<unsigned char>(t_[k]); }

    // A token starts at `k`. The end of the text starts none. Called for nearly every tag byte
    // that ends a name or a value: kept inline, comparing with the last boundary held here.
    [[gnu::always_inline]] void push(std::size_t k) {
        if (k < n_ && (k > last_ || r_.boundaries_.empty())) {
            r_.boundaries_.push_back(k);
            last_ = k;
        }
    }

    // "</name" followed by what ends a tag name, at `k`.
    bool is_end_tag(std::size_t k, std::string_view name) const {
        return k + 1 < n_ && at(k) == '<' && at(k + 1) == '/' && word_then_delimiter(k + 2, name);
    }
    bool word_then_delimiter(std::size_t k, std::string_view name) const {
        if (!has_word_at(t_, k, name) || k + name.size() >= n_) return false;
        const unsigned char d = at(k + name.size());
        return is_tag_space(d) || d == '/' || d == '>';
    }

    // The construct starting with the "<" at `lt`; returns where the data state resumes.
    std::size_t markup(std::size_t lt) {
        if (lt + 1 >= n_) return n_;
        const unsigned char c = at(lt + 1);
        if (is_alpha(c)) {
            push(lt);
            push(lt + 1);
            return tag(lt + 1, false);
        }
        if (c == '/') {
            if (lt + 2 >= n_) return n_;
            const unsigned char d = at(lt + 2);
            push(lt);
            if (is_alpha(d)) {
                push(lt + 2);
                return tag(lt + 2, true);
            }
            if (d == '>') {  // "</>" is dropped whole
                push(lt + 3);
                return lt + 3;
            }
            push(lt + 2);
            return bogus_comment(lt + 2);
        }
        if (c == '!') {
            push(lt);
            if (has_word_at(t_, lt + 2, "--")) return comment(lt + 4);
            // A doctype ends at its first ">" as a bogus comment does (even inside its quoted
            // identifiers); so does "<![CDATA[" outside SVG and MathML. Inside them it opens a
            // section that ends at "]]>": reading it to the first ">" only adds a boundary.
            push(lt + 2);
            return bogus_comment(lt + 2);
        }
        if (c == '?') {
            push(lt);
            push(lt + 1);
            return bogus_comment(lt + 1);
        }
        return lt + 1;  // a "<" that opens nothing is text
    }

    std::size_t bogus_comment(std::size_t from) {
        const void* gt = std::memchr(t_.data() + from, '>', n_ - from);
        if (gt == nullptr) return n_;
        const auto k = static_cast<std::size_t>(static_cast<const char*>(gt) - t_.data());
        push(k);
        push(k + 1);
        return k + 1;
    }

    // A comment whose body starts at `p` (after "<!--"). It ends at "-->" or "--!>", or at once
    // on "<!-->" and "<!--->"; the nested "<!--" the tokenizer reports as an error never changes
    // where it ends. The closing token starts at the last two dashes.
    std::size_t comment(std::size_t p) {
        push(p);
        if (p < n_ && at(p) == '>') {
            push(p + 1);
            return p + 1;
        }
        if (p + 1 < n_ && at(p) == '-' && at(p + 1) == '>') {
            push(p + 2);
            return p + 2;
        }
        enum class S { Body, EndDash, End, EndBang } s = S::Body;
        std::size_t closer = p;
        std::size_t i = p;
        while (i < n_) {
            switch (s) {
                case S::Body: {
                    const void* dash = std::memchr(t_.data() + i, '-', n_ - i);
                    if (dash == nullptr) return n_;
                    i = static_cast<std::size_t>(static_cast<const char*>(dash) - t_.data());
                    closer = i;
                    s = S::EndDash;
                    break;
                }
                case S::EndDash:
                    s = at(i) == '-' ? S::End : S::Body;
                    break;
                case S::End:
                    if (at(i) == '>') {
                        push(closer);
                        push(i + 1);
                        return i + 1;
                    }
                    if (at(i) == '!') {
                        s = S::EndBang;
                    } else if (at(i) == '-') {
                        ++closer;
                    } else {
                        s = S::Body;
                    }
                    break;
                case S::EndBang:
                    if (at(i) == '>') {
                        push(closer);
                        push(i + 1);
                        return i + 1;
                    }
                    if (at(i) == '-') {
                        closer = i;
                        s = S::EndDash;
                    } else {
                        s = S::Body;
                    }
                    break;
            }
            ++i;
        }
        return n_;
    }

    // A start or end tag whose name starts at `p`; returns the byte after its ">", or the end of
    // the text when it is never closed (the tokenizer then drops it).
    std::size_t tag(std::size_t p, bool end_tag) {
        enum class S {
            TagName,
            BeforeName,
            AttrName,
            AfterName,
            BeforeValue,
            AfterQuoted,
            SelfClosing
        } s = S::TagName;
        Name tag_name;
        Name attr;
        bool self_closing = false;
        bool have_type = false;
        std::size_t type_start = 0, type_end = 0;
        const auto value = [&](std::size_t start, std::size_t end) {
            if (end_tag) return;
            if (!have_type && attr.view() == "type") {
                have_type = true;
                type_start = start;
                type_end = end;
            }
            if (attr.is_event_handler()) {
                event_value(start, end);
            } else if (is_url_attribute(attr.view())) {
                url_value(start, end);
            }
        };
        std::size_t i = p;
        while (i < n_) {
            const unsigned char c = at(i);
            switch (s) {
                case S::TagName:
                    if (is_tag_space(c)) {
                        push(i);
                        s = S::BeforeName;
                    } else if (c == '/') {
                        push(i);
                        s = S::SelfClosing;
                    } else if (c == '>') {
                        return emit(i, tag_name, end_tag, false, have_type, type_start, type_end);
                    } else {
                        tag_name.add(c);
                    }
                    ++i;
                    break;
                case S::BeforeName:
                case S::AfterName:
                    if (is_tag_space(c)) {
                        ++i;
                    } else if (c == '/') {
                        s = S::SelfClosing;
                        ++i;
                    } else if (c == '>') {
                        return emit(i, tag_name, end_tag, false, have_type, type_start, type_end);
                    } else if (c == '=' && s == S::AfterName) {
                        push(i);
                        s = S::BeforeValue;
                        ++i;
                    } else {
                        // A new attribute; before a name, even "=" starts one.
                        push(i);
                        attr.clear();
                        attr.add(c);
                        s = S::AttrName;
                        ++i;
                    }
                    break;
                case S::AttrName:
                    if (is_tag_space(c)) {
                        push(i);
                        s = S::AfterName;
                    } else if (c == '/') {
                        push(i);
                        s = S::SelfClosing;
                    } else if (c == '>') {
                        return emit(i, tag_name, end_tag, false, have_type, type_start, type_end);
                    } else if (c == '=') {
                        push(i);
                        s = S::BeforeValue;
                    } else {
                        attr.add(c);
                    }
                    ++i;
                    break;
                case S::BeforeValue:
                    if (is_tag_space(c)) {
                        ++i;
                    } else if (c == '"' || c == '\'') {
                        push(i);
                        push(i + 1);
                        const void* q = std::memchr(t_.data() + i + 1, c, n_ - i - 1);
                        if (q == nullptr) return n_;
                        const auto close =
                            static_cast<std::size_t>(static_cast<const char*>(q) - t_.data());
                        value(i + 1, close);
                        push(close);
                        push(close + 1);
                        i = close + 1;
                        s = S::AfterQuoted;
                    } else if (c == '>') {
                        return emit(i, tag_name, end_tag, false, have_type, type_start, type_end);
                    } else {
                        push(i);
                        std::size_t j = i;
                        while (j < n_ && !is_tag_space(at(j)) && at(j) != '>') ++j;
                        if (j >= n_) return n_;
                        value(i, j);
                        if (at(j) == '>') {
                            return emit(j, tag_name, end_tag, false, have_type, type_start,
                                        type_end);
                        }
                        push(j);
                        i = j + 1;
                        s = S::BeforeName;
                    }
                    break;
                case S::AfterQuoted:
                    if (is_tag_space(c)) {
                        s = S::BeforeName;
                        ++i;
                    } else if (c == '/') {
                        s = S::SelfClosing;
                        ++i;
                    } else if (c == '>') {
                        return emit(i, tag_name, end_tag, false, have_type, type_start, type_end);
                    } else {
                        s = S::BeforeName;  // no blank before the next attribute: read it anyway
                    }
                    break;
                case S::SelfClosing:
                    if (c == '>') {
                        self_closing = true;
                        return emit(i, tag_name, end_tag, self_closing, have_type, type_start,
                                    type_end);
                    }
                    s = S::BeforeName;  // a stray "/" is a blank
                    break;
            }
        }
        return n_;
    }

    // The ">" at `gt` closes a tag: what comes next is data, or the raw text of the element.
    // Inside SVG and MathML the tree builder switches nothing: their script, style and title
    // hold markup (read so, a part there can only gain boundaries).
    std::size_t emit(std::size_t gt, const Name& name, bool end_tag, bool self_closing,
                     bool have_type, std::size_t type_start, std::size_t type_end) {
        push(gt);
        push(gt + 1);
        const std::string_view tag = name.view();
        const bool foreign_root = tag == "svg" || tag == "math";
        if (end_tag) {
            if (foreign_root && foreign_ > 0) --foreign_;
            return gt + 1;
        }
        if (foreign_root) {
            if (!self_closing) ++foreign_;
            return gt + 1;
        }
        if (foreign_ > 0) return gt + 1;
        raw_ = raw_kind(tag);
        if (raw_ == Raw::Script) {
            script_is_javascript_ = !have_type || runs_as_javascript(t_, type_start, type_end);
        } else if (raw_ == Raw::RawText || raw_ == Raw::RcData) {
            // The static copy of the name: the tag's own buffer does not outlive it.
            static constexpr std::string_view names[] = {
                "style", "xmp", "iframe", "noembed", "noframes", "noscript", "textarea", "title"};
            raw_name_ = *std::find(std::begin(names), std::end(names), tag);
        }
        return gt + 1;
    }

    void url_value(std::size_t start, std::size_t end) {
        // Blanks and controls before the scheme, raw or as references, are dropped by the URL
        // parser; the first other character is where the part must begin.
        std::size_t i = start;
        std::size_t code = end;
        while (i < end) {
            const Decoded d = decode_value_char(t_, i, end);
            if (!is_blank_or_control(d.c)) {
                code = i;
                break;
            }
            i = d.next;
        }
        if (code == end) return;
        static constexpr std::string_view schemes[] = {
            "javascript:", "vbscript:", "data:text/html"};
        for (std::string_view scheme : schemes) {
            std::size_t k = 0;
            std::size_t colon_end = 0;
            i = code;
            while (i < end && k < scheme.size()) {
                const Decoded d = decode_value_char(t_, i, end);
                i = d.next;
                if (is_blank_or_control(d.c)) continue;
                if (d.c >= 0x80 || lower(static_cast<unsigned char>(d.c)) != scheme[k]) break;
                if (scheme[k] == ':') colon_end = i;
                ++k;
            }
            if (k == scheme.size()) {
                r_.values_.push_back({start, end, HtmlReading::ValueKind::Url, code, colon_end, i});
                return;
            }
        }
    }

    void event_value(std::size_t start, std::size_t end) {
        std::size_t code = start;
        while (code < end && is_js_blank(at(code))) ++code;
        if (code == end) return;
        std::size_t word_end = code + 1;
        if (is_js_word(at(code))) {
            while (word_end < end && is_js_word(at(word_end))) ++word_end;
        }
        // A handler of one word or punctuator runs nothing: no place to report.
        if (word_end == end) return;
        r_.values_.push_back(
            {start, end, HtmlReading::ValueKind::EventHandler, code, word_end, word_end});
    }

    // Where RAWTEXT or RCDATA text starting at `from` ends: the "<" of "</name" followed by what
    // ends a tag name, or the end of the text.
    std::size_t raw_text_end(std::size_t from, std::string_view name) const {
        std::size_t i = from;
        while (i < n_) {
            const void* lt = std::memchr(t_.data() + i, '<', n_ - i);
            if (lt == nullptr) return n_;
            i = static_cast<std::size_t>(static_cast<const char*>(lt) - t_.data());
            if (is_end_tag(i, name)) return i;
            ++i;
        }
        return n_;
    }

    // Where a script's text starting at `from` ends, through the tokenizer's escaped states: after
    // "<!--" a "<script" makes the next "</script" part of the text, until "-->". Each change of
    // those states is a boundary, since it moves where the script ends.
    std::size_t script_end(std::size_t from) {
        enum class S { Data, Escaped, DoubleEscaped } s = S::Data;
        int dashes = 0;  // dashes just read, up to 2
        std::size_t i = from;
        while (i < n_) {
            if (s == S::Data) {
                const void* lt = std::memchr(t_.data() + i, '<', n_ - i);
                if (lt == nullptr) return n_;
                i = static_cast<std::size_t>(static_cast<const char*>(lt) - t_.data());
                if (is_end_tag(i, "script")) return i;
                if (has_word_at(t_, i, "<!--")) {
                    push(i);
                    s = S::Escaped;
                    dashes = 2;
                    i += 4;
                } else {
                    ++i;
                }
                continue;
            }
            const unsigned char c = at(i);
            if (c == '-') {
                dashes = std::min(dashes + 1, 2);
            } else if (c == '>') {
                if (dashes == 2) {
                    push(i - 2);
                    s = S::Data;
                }
                dashes = 0;
            } else if (c == '<') {
                dashes = 0;
                if (s == S::Escaped) {
                    if (is_end_tag(i, "script")) return i;
                    if (word_then_delimiter(i + 1, "script")) {
                        push(i);
                        s = S::DoubleEscaped;
                        i += 7;  // the delimiter is read in the new state
                        continue;
                    }
                } else if (i + 1 < n_ && at(i + 1) == '/' && word_then_delimiter(i + 2, "script")) {
                    push(i);
                    s = S::Escaped;
                    i += 8;
                    continue;
                }
            } else {
                dashes = 0;
            }
            ++i;
        }
        return n_;
    }

    // The string literals of the JavaScript in [from, to): quotes, template literals and the
    // expressions inside them (a stack of brace depths, not recursion), comments and regular
    // expression literals, which may hold quotes. Whether a "/" starts a regular expression is
    // judged from the token before it. A line break does not end a quoted string here: such a
    // script does not run at all, so the literal's end is where its quote is.
    void lex_script(std::size_t from, std::size_t to) {
        enum class S { Code, Quoted, Template, LineComment, BlockComment, Regex, RegexClass };
        S s = S::Code;
        std::vector<std::uint32_t> braces;  // per open "${", the braces open inside it
        bool regex_allowed = true;
        bool line_start = true;
        std::size_t open = 0;
        unsigned char quote = 0;
        std::size_t i = from;
        while (i < to) {
            const unsigned char c = at(i);
            switch (s) {
                case S::Code:
                    if (c == '\n' || c == '\r') {
                        line_start = true;
                        ++i;
                        continue;
                    }
                    if (is_js_blank(c)) {
                        ++i;
                        continue;
                    }
                    if (c == '"' || c == '\'') {
                        open = i;
                        quote = c;
                        s = S::Quoted;
                    } else if (c == '`') {
                        open = i;
                        s = S::Template;
                    } else if (c == '/' && i + 1 < to && at(i + 1) == '/') {
                        s = S::LineComment;
                        ++i;
                    } else if (c == '/' && i + 1 < to && at(i + 1) == '*') {
                        s = S::BlockComment;
                        ++i;
                    } else if (c == '/') {
                        if (regex_allowed) {
                            s = S::Regex;
                        } else {
                            regex_allowed = true;
                        }
                    } else if (c == '<' && has_word_at(t_, i, "<!--")) {
                        s = S::LineComment;  // an HTML-like comment, as browsers read scripts
                        i += 3;
                    } else if (c == '-' && line_start && has_word_at(t_, i, "-->")) {
                        s = S::LineComment;
                        i += 2;
                    } else if (c == '}' && !braces.empty() && braces.back() == 0) {
                        braces.pop_back();
                        open = i;
                        s = S::Template;
                    } else if (is_js_word(c)) {
                        const std::size_t word = i;
                        while (i + 1 < to && is_js_word(at(i + 1))) ++i;
                        regex_allowed = precedes_expression(t_.substr(word, i + 1 - word));
                    } else {
                        if (c == '{' && !braces.empty()) ++braces.back();
                        if (c == '}' && !braces.empty()) --braces.back();
                        regex_allowed = c != ')' && c != ']';
                    }
                    line_start = false;
                    ++i;
                    break;
                case S::Quoted:
                    if (c == '\\') {
                        i += 2;
                    } else if (c == quote) {
                        r_.literals_.push_back({open, i});
                        s = S::Code;
                        regex_allowed = false;
                        ++i;
                    } else {
                        ++i;
                    }
                    break;
                case S::Template:
                    if (c == '\\') {
                        i += 2;
                    } else if (c == '`') {
                        r_.literals_.push_back({open, i});
                        s = S::Code;
                        regex_allowed = false;
                        ++i;
                    } else if (c == '$' && i + 1 < to && at(i + 1) == '{') {
                        r_.literals_.push_back({open, i});
                        braces.push_back(0);
                        s = S::Code;
                        regex_allowed = true;
                        i += 2;
                    } else {
                        ++i;
                    }
                    break;
                case S::LineComment:
                    if (c == '\n' || c == '\r') {
                        s = S::Code;
                        line_start = true;
                    } else if (c == 0xE2 && i + 2 < to && at(i + 1) == 0x80 &&
                               (at(i + 2) == 0xA8 || at(i + 2) == 0xA9)) {
                        s = S::Code;  // U+2028, U+2029
                        line_start = true;
                    }
                    ++i;
                    break;
                case S::BlockComment:
                    if (c == '\n' || c == '\r') line_start = true;
                    if (c == '*' && i + 1 < to && at(i + 1) == '/') {
                        s = S::Code;
                        ++i;
                    }
                    ++i;
                    break;
                case S::Regex:
                case S::RegexClass:
                    if (c == '\\') {
                        ++i;
                    } else if (c == '\n' || c == '\r') {
                        s = S::Code;  // not a regular expression after all
                    } else if (s == S::Regex && c == '[') {
                        s = S::RegexClass;
                    } else if (s == S::RegexClass && c == ']') {
                        s = S::Regex;
                    } else if (s == S::Regex && c == '/') {
                        s = S::Code;
                        regex_allowed = false;
                    }
                    ++i;
                    break;
            }
        }
        // A literal left open runs to the end of the script.
        if (s == S::Quoted || s == S::Template) r_.literals_.push_back({open, to});
    }

    // Words after which a "/" starts a regular expression rather than a division.
    static bool precedes_expression(std::string_view word) {
        static constexpr std::string_view words[] = {
            "return", "typeof", "instanceof", "in", "of",   "new",   "delete",
            "void",   "throw",  "case",       "do", "else", "yield", "await"};
        return std::find(std::begin(words), std::end(words), word) != std::end(words);
    }

    HtmlReading& r_;
    std::string_view t_;
    std::size_t n_;
    std::size_t last_ = 0;  // the last boundary pushed
    int foreign_ = 0;       // open svg and math elements
    Raw raw_ = Raw::None;
    std::string_view raw_name_;
    bool script_is_javascript_ = true;
};

HtmlReading::HtmlReading(std::string_view html) : html_(html) {
    Tokenizer(*this).run();
}

std::optional<HtmlBreakout> HtmlReading::breakout(std::uint64_t start, std::uint64_t end) const {
    if (start >= end) return std::nullopt;
    std::optional<HtmlBreakout> best;
    const auto offer = [&](std::uint64_t overrun, std::uint64_t before) {
        if (overrun <= start || overrun >= end) return;
        if (!best || overrun < best->boundary_overrun_index) {
            best = HtmlBreakout{start, end, overrun, before};
        }
    };

    const auto b = std::upper_bound(boundaries_.begin(), boundaries_.end(), start);
    const std::uint64_t before = b == boundaries_.begin() ? 0 : *(b - 1);
    if (b != boundaries_.end()) offer(*b, before);

    // Inside a string literal that opened before the part: its closing quote, or, for a part
    // that starts with that quote, the character after it.
    const auto l = std::partition_point(literals_.begin(), literals_.end(),
                                        [&](const Literal& x) { return x.open < start; });
    if (l != literals_.begin()) {
        const Literal& lit = *(l - 1);
        if (start < lit.close) {
            offer(lit.close, std::max(before, lit.open + 1));
        } else if (start == lit.close) {
            offer(lit.close + 1, std::max(before, lit.close));
        }
    }

    const auto v = std::partition_point(values_.begin(), values_.end(),
                                        [&](const Value& x) { return x.start <= start; });
    if (v != values_.begin()) {
        const Value& value = *(v - 1);
        // The part begins the value's code and holds what it needs: the whole scheme, or the
        // handler's first token and more.
        if (start < value.end && start <= value.code && value.needed_end <= end) {
            offer(value.overrun, value.start);
        }
    }
    return best;
}

std::string describe(const std::optional<HtmlBreakout>& result) {
    if (!result) return "None";
    return fmt::format(
        "Some(HtmlSinkResult {{ start_index: {}, end_index: {}, boundary_overrun_index: {}, "
        "input_boundary_index: {} }})",
        result->start_index, result->end_index, result->boundary_overrun_index,
        result->input_boundary_index);
}

std::uint64_t chars_before(std::string_view text, std::uint64_t byte) {
    if (byte >= text.size()) return platform::utf8::char_count(text) + (byte - text.size());
    return platform::utf8::char_count(text.substr(0, byte));
}

std::optional<HtmlBreakout> check_html(std::string_view html, std::uint32_t input_index,
                                       std::uint32_t input_len) {
    std::optional<HtmlBreakout> result;
    // Computed in 64 bits: index and length near 2^32 must not wrap.
    const std::uint64_t start = input_index;
    const std::uint64_t end = start + input_len;
    if (input_len > 0) {
        const bool ascii = platform::utf8::is_ascii(html);
        const std::uint64_t chars = ascii ? html.size() : platform::utf8::char_count(html);
        if (start < chars) {
            const auto to_byte = [&](std::uint64_t c) -> std::uint64_t {
                if (ascii) return c;
                if (c >= chars) return html.size() + (c - chars);
                return platform::utf8::prefix_bytes(html, c);
            };
            const HtmlReading reading(html);
            if (const auto b = reading.breakout(to_byte(start), to_byte(end))) {
                result = HtmlBreakout{
                    start, end,
                    ascii ? b->boundary_overrun_index
                          : chars_before(html, b->boundary_overrun_index),
                    ascii ? b->input_boundary_index : chars_before(html, b->input_boundary_index)};
            }
        }
    }
    LOG_DEBUG(TARGET, "check_html - result: {}. input_index: {}. input_len: {}. html: {}",
              describe(result), input_index, input_len, agent_config::logging::cut_input(html));
    return result;
}

}  // namespace vorelin::evaluation::rules::reflected_xss::html_sink
