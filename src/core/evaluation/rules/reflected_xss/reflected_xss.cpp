#include "core/evaluation/rules/reflected_xss/reflected_xss.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/error.hpp"
#include "core/evaluation/rules/reflected_xss/html_unescape.hpp"
#include "core/evaluation/rules/reflected_xss/js_escape.hpp"
#include "core/evaluation/rules/reflected_xss/matcher.hpp"
#include "platform/aho_corasick.hpp"

namespace vorelin::evaluation::rules::reflected_xss {

using namespace agent_config::definitions;

namespace {

// Inputs of up to this many bytes must contain a short vector to be examined at all.
constexpr std::size_t SHORT_INPUT_MAX = 16;

// Matched anywhere in the input, ignoring case. Keep the declared size in step with the entries:
// too small does not compile, and too large leaves empty entries at the end.
constexpr std::array<std::string_view, 86> SHORT_VECTORS = {
    "alert",
    "prompt",
    "confirm",
    "eval",
    "hash",
    "<script",
    "javascript:",
    "vbscript:",
    "data:",
    "\\u",
    "__proto__",
    "function",
    "onfinish",
    "onstart",
    "onbounce",
    "onerror",
    "onload",
    "onafterprint",
    "onbeforeprint",
    "onbeforeunload",
    "onhashchange",
    "onmessage",
    "onoffline",
    "ononline",
    "onpagehide",
    "onpageshow",
    "onpopstate",
    "onresize",
    "onstorage",
    "onunload",
    "onblur",
    "onchange",
    "oncontextmenu",
    "onfocus",
    "oninput",
    "oninvalid",
    "onreset",
    "onsearch",
    "onselect",
    "onsubmit",
    "onkeydown",
    "onkeypress",
    "onkeyup",
    "onclick",
    "ondblclick",
    "ondrag",
    "ondragend",
    "ondragenter",
    "ondragleave",
    "ondragover",
    "ondragstart",
    "onmousedown",
    "onmousemove",
    "onmouseout",
    "onmouseup",
    "onmouseover",
    "onmousewheel",
    "onscroll",
    "onwheel",
    "oncopy",
    "onpaste",
    "oncut",
    "onabort",
    "oncanplay",
    "oncanplaythrough",
    "oncuechange",
    "ondurationchange",
    "onemptied",
    "onended",
    "onloadeddata",
    "onloadedmetadata",
    "onloadstart",
    "onpause",
    "onplay",
    "onplaying",
    "onprogress",
    "onratechange",
    "onseeked",
    "onseeking",
    "onstalled",
    "onsuspend",
    "ontimeupdate",
    "onvolumechange",
    "onwaiting",
    "onshow",
    "ontoggle",
};

const platform::aho_corasick::AhoCorasick& short_vectors() {
    // Built on first use and then kept. Standard matching is enough because callers ask only
    // whether something matches, not which entry or where.
    static const platform::aho_corasick::AhoCorasick SHORT_VECTORS_BUILDER = [] {
        try {
            return platform::aho_corasick::AhoCorasick(
                std::span<const std::string_view>(SHORT_VECTORS),
                platform::aho_corasick::MatchKind::Standard, true);
        } catch (const Error&) {
            throw;
        } catch (const std::exception& e) {
            fail(std::string("the XSS short-vector automaton cannot be built: ") + e.what());
        }
    }();
    return SHORT_VECTORS_BUILDER;
}

}  // namespace

bool contains_short_vector(std::string_view input) {
    return short_vectors().is_match(input);
}

RuleConfig ReflectedXss::init() const {
    // What the rule's checks use besides the matcher, built with it.
    (void)short_vectors();
    match_functions::prepare();
    return ReflectedXssConfig{std::make_shared<const XssMatcher>(xss_pattern_definitions())};
}

std::optional<Findings> ReflectedXss::get_matches(const RuleConfig& slot, std::string_view input,
                                                  const InputTraits& traits) const {
    // Every pattern needs one of these characters somewhere in a real attack.
    if (!traits.has_class(PUNCT_GROUP_3)) return std::nullopt;
    // Tests the input before decoding. "alert(1)" has 8 bytes and goes on because it contains
    // "alert"; "<b>hi</b>" has 9 bytes and stops here. From 17 bytes on, the list is not
    // consulted.
    if (input.size() <= SHORT_INPUT_MAX && !contains_short_vector(input)) return std::nullopt;

    // Decode once for JavaScript escapes of letters, then once for HTML references; each step
    // keeps its input when it decodes nothing.
    std::optional<std::string> decoded;
    // Views either the caller's input or the buffer in `decoded`, which must therefore live until
    // the matcher returns.
    std::string_view text = input;
    // Four bytes is the length of the shortest escape, such as \x61. The cheap trait tests spare
    // the decoder on inputs that cannot hold one.
    if (traits.has('\\') && (traits.has('u') || traits.has('x')) && input.size() >= 4) {
        decoded = js_escape::unescape_js(text);
        if (decoded) text = *decoded;
    }
    if (traits.has('&') && (traits.has(';') || traits.has('#'))) {
        // The result gets its own variable because `text` may still view `decoded` while it is
        // being read. Once the old buffer is replaced, `text` must be pointed at the new one, or
        // it would dangle.
        if (auto html = html_unescape::unescape_html(text)) {
            decoded = std::move(html);
            text = *decoded;
        }
    }

    const auto& config = expect_config<ReflectedXssConfig>(slot);
    // init always stores a matcher, so a null pointer means the slot was not filled by it.
    if (!config.matcher) fail("bad RuleConfig");
    // The patterns' character gates look at the input as received, never at its decoded form.
    return config.matcher->get_matches(text, traits.present);
}

// One ATTACK finding gives 90. LIKELY_ATTACK findings alone give 10 however many there are, but
// one of them beside a NONE finding gives 90.
double ReflectedXss::score(std::span<const Finding> findings) const {
    auto any_kind = [&](std::uint8_t kind) {
        return std::any_of(findings.begin(), findings.end(),
                           [kind](const Finding& f) { return f.kind == kind; });
    };
    using namespace finding_kind;
    if (findings.empty()) return 0.0;
    if (any_kind(ATTACK)) return 90.0;
    // A likely attack is an attack only with a second, weaker finding beside it.
    if (any_kind(LIKELY_ATTACK)) return any_kind(WORTH_WATCHING) || any_kind(NONE) ? 90.0 : 10.0;
    // Findings that are all of kind NONE score 0, even though the matcher returned them.
    return any_kind(WORTH_WATCHING) ? 10.0 : 0.0;
}

}  // namespace vorelin::evaluation::rules::reflected_xss
