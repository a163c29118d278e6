// The HTML sink check: does an untrusted part of an HTML text, given by its character span, stay
// inside the one token it was placed in? The text is read as a browser's tokenizer reads it (data,
// tags and their attributes in each quoting, comments, the raw text of script, style and the
// like, the string literals of a script), because a value the application escaped stays one
// token whatever it holds, and a value that changes the document's structure at its place is a
// reflected injection whatever it looks like.
//
// A part breaks out when a token boundary falls strictly inside it: it opens or closes a tag, a
// comment or a markup declaration, ends its attribute value or starts another attribute, ends a
// raw text element (or changes where a script ends), or, starting inside a JavaScript string
// literal of a script, closes that literal (or opens an expression of a template literal). Two
// places need no boundary: a part that begins the value of a URL attribute with a scheme that
// runs script, and a part that begins the value of an event-handler attribute with code of more
// than one token (see HtmlReading::breakout for the indexes reported then).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorelin::evaluation::rules::reflected_xss::html_sink {

inline constexpr std::string_view TARGET = "vorelin::evaluation::rules::reflected_xss::html_sink";

// Where a part breaks out; offsets of the same kind as the span asked about (bytes from
// HtmlReading, characters from check_html).
struct HtmlBreakout {
    std::uint64_t start_index = 0;             // the part's first position
    std::uint64_t end_index = 0;               // just after the part
    std::uint64_t boundary_overrun_index = 0;  // the first boundary strictly inside the part
    std::uint64_t input_boundary_index = 0;    // the boundary before it (0 when there is none)

    bool operator==(const HtmlBreakout&) const = default;
};

// One tokenization of an HTML text, asked about any number of parts. Offsets are bytes.
class HtmlReading {
public:
    // `html` must outlive the reading; any bytes are read (the exports pass valid UTF-8).
    explicit HtmlReading(std::string_view html);

    // The break-out of the part at bytes [start, end), or nothing when it stays in its token.
    //
    // For a boundary: the first one after `start` and before `end`, and the one before it.
    // For a URL attribute whose value the part begins (only blanks and control characters, raw
    // or as character references, before it in the value) with javascript:, vbscript: or
    // data:text/html once character references, blanks and controls are taken out: the boundary
    // is just after the scheme's colon (after the reference when the colon is written as one),
    // where the script begins, and it must lie inside the part; the boundary before it is the
    // start of the value.
    // For an event-handler attribute (on...) whose value the part begins (only blanks before it):
    // the boundary is the end of the first JavaScript word or punctuator of the part's code, which
    // must lie inside the part (a handler of one word runs nothing); the boundary before it is
    // the start of the value.
    // When several apply, the one whose boundary comes first.
    std::optional<HtmlBreakout> breakout(std::uint64_t start, std::uint64_t end) const;

    // The token boundaries, strictly increasing (for tests and the fuzz target).
    const std::vector<std::uint64_t>& boundaries() const { return boundaries_; }

    // A JavaScript string literal, or a piece of a template literal, in a script: the byte of its
    // opening quote (or of the "}" that resumes a template), and the byte of its closing quote
    // (or of the "$" of "${", or where the script ends when the literal is left open).
    struct Literal {
        std::uint64_t open;
        std::uint64_t close;
    };
    // The value of a URL attribute that runs script, or of an event handler with more than one
    // token, in a start tag: its bytes [start, end) (inside the quotes when quoted), where its
    // code begins (the first character that is no blank), the boundary to report, and how far a
    // part must reach for it (the end of the scheme; the end of the handler's first token).
    enum class ValueKind : std::uint8_t { Url, EventHandler };
    struct Value {
        std::uint64_t start;
        std::uint64_t end;
        ValueKind kind;
        std::uint64_t code;
        std::uint64_t overrun;
        std::uint64_t needed_end;
    };

private:
    friend class Tokenizer;

    std::string_view html_;
    std::vector<std::uint64_t> boundaries_;
    std::vector<Literal> literals_;  // in text order, disjoint
    std::vector<Value> values_;      // in text order, disjoint
};

// "None", or "Some(HtmlSinkResult { start_index: S, end_index: E, boundary_overrun_index: B,
// input_boundary_index: I })".
std::string describe(const std::optional<HtmlBreakout>& result);

// The check of one part: `html` is valid UTF-8, the part is characters [input_index,
// input_index + input_len); the answer is in characters. An empty span, or one that starts past
// the text, stays. Logs the verdict at Debug.
std::optional<HtmlBreakout> check_html(std::string_view html, std::uint32_t input_index,
                                       std::uint32_t input_len);

// Byte offsets of valid UTF-8 text as character indexes (an offset past the end counts one
// character per byte beyond it).
std::uint64_t chars_before(std::string_view text, std::uint64_t byte);

}  // namespace vorelin::evaluation::rules::reflected_xss::html_sink
