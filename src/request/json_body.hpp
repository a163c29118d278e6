// JSON request bodies as the frameworks read them: in UTF-8, UTF-16 or UTF-32 (RFC 8259 section
// 8.1, RFC 4627's detection by the pattern of NUL bytes, a byte order mark, a charset parameter),
// walked without recursion into every key and string value with its path and its decoded text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorelin::request::json_body {

enum class Encoding { Utf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE };

// The encoding of a JSON body: a byte order mark (UTF-32's before UTF-16's, since FF FE 00 00
// starts both), else the NUL pattern of the first bytes as Python's json.loads reads it (four
// bytes or more: 00 00 UTF-32BE, 00 xx UTF-16BE, xx 00 00 00 UTF-32LE, xx 00 with anything but
// 00 00 after it UTF-16LE; exactly two: 00 xx UTF-16BE, xx 00 UTF-16LE), else UTF-8.
//
// `charset` (the parameter, lower case, empty when absent) does not change the answer. A JSON
// text starts with an ASCII character, so whenever a framework that honours the charset (Express
// decodes "utf-*" names) reads a body as JSON, its first bytes show that same encoding's pattern;
// where the charset and the pattern disagree, the charset's reading is not JSON and is refused,
// while Python frameworks (which ignore the charset) read the body as the pattern says. Letting
// the charset win would leave that reading unread. It stays in the signature for the charsets
// that are not UTF-8, -16 or -32 and would need a reading of their own.
Encoding detect(std::string_view body, std::string_view charset);

struct Utf8Text {
    std::string text;       // without a byte order mark
    bool repaired = false;  // an ill-formed sequence (or lone surrogate) became U+FFFD
};

// The body transcoded into UTF-8, without the byte order mark of `encoding` if it starts with one;
// ill-formed input becomes U+FFFD, never a failure: in UTF-8 one per maximal subpart (as
// platform::utf8::repair), in UTF-16 one per unpaired surrogate, in UTF-32 one per unit that is a
// surrogate or above U+10FFFF. A character that the end of the body cuts off (a body cut by a
// limit: a partial code unit, the start of a UTF-8 sequence, a high surrogate with no unit after
// it) is dropped without setting `repaired`.
Utf8Text to_utf8(std::string_view body, Encoding encoding);

// What the walk calls for every object key (is_key true) and every string value, in document
// order. `path` is the member's path: `$` the root, `.key` for a key that is an identifier
// ([A-Za-z_][A-Za-z0-9_]*), `["..."]` for any other (the key as a JSON string literal, only `"`,
// `\` and the C0 controls escaped, in the short form where JSON has one, else \u00xx in lower
// case hex, as Python's json.dumps(key, ensure_ascii=False) writes it), `[i]` for array element
// i (decimal, from 0). A key carries the path of the member it names. `text` is the string
// decoded (escapes undone; a lone surrogate escape is U+FFFD and sets `repaired`). Both views
// are valid during the call only: the path is one buffer that the walk keeps growing and
// cutting back, and the text may point into the input or into a scratch buffer.
class Visitor {
public:
    virtual void text(bool is_key, std::string_view path, std::string_view text, bool repaired) = 0;

protected:
    ~Visitor() = default;
};

struct Outcome {
    bool complete = false;         // the whole input is exactly one JSON text (RFC 8259)
    bool depth_exceeded = false;   // containers nested deeper than max_depth were skipped
    std::size_t error_offset = 0;  // where the text stopped being JSON (a byte offset into the
                                   // UTF-8 text walked), when not complete
};

// Walks `utf8` (valid UTF-8) in one pass, heap stacks only. The root container is at depth 1,
// its child containers at depth 2, and so on; a container deeper than `max_depth` (an empty one
// too) is skipped whole, its keys and strings not visited, sets `depth_exceeded`, and reading
// goes on after it. A skipped container is still read by the full grammar, so an error inside
// it is found and `complete` means the same at any depth limit. The grammar is RFC 8259's
// exactly: whitespace is space, tab, LF and CR only (no U+FEFF between tokens), no comments, no
// trailing commas, no NaN or Infinity. At a syntax error the walk stops: everything before it
// was visited, and `error_offset` is the length of the longest start of the input that some
// JSON text begins with (the input's size when it ends too early).
Outcome walk(std::string_view utf8, std::size_t max_depth, Visitor& visitor);

}  // namespace vorelin::request::json_body
