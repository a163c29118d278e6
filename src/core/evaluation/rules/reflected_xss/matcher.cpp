#include "core/evaluation/rules/reflected_xss/matcher.hpp"

#include <re2/re2.h>

#include <string>
#include <unordered_map>

#include "core/error.hpp"
#include "platform/regex.hpp"

namespace vorelin::evaluation::rules::reflected_xss {
namespace {

using platform::aho_corasick::AhoCorasick;
using platform::aho_corasick::Match;
using platform::aho_corasick::MatchKind;

// ---- keyword lists ----

constexpr std::array<std::string_view, 400> EVENT_HANDLER_KEYWORDS = {
    "charset",
    "data-remote",
    "download",
    "formaction",
    "http-equiv",
    "@error",
    "@load",
    "@click",
    "ng-blur",
    "ng-change",
    "ng-click",
    "ng-copy",
    "ng-cut",
    "ng-dblclick",
    "ng-focus",
    "ng-if",
    "ng-keydown",
    "ng-keypress",
    "ng-keyup",
    "ng-mousedown",
    "ng-mouseenter",
    "ng-mouseleave",
    "ng-mousemove",
    "ng-mouseover",
    "ng-mouseup",
    "ng-paste",
    "onabort",
    "onabsolutedeviceorientation",
    "onactivate",
    "onactivateinvisible",
    "onactive",
    "onaddsourcebuffer",
    "onaddstream",
    "onaddtrack",
    "onafterloadRegister",
    "onafterprint",
    "onafterscriptexecute",
    "onafterunloadhooks",
    "onafterupdate",
    "onanimationcancel",
    "onanimationend",
    "onanimationiteration",
    "onanimationstart",
    "onappinstalled",
    "onariarequest",
    "onaudioend",
    "onaudioprocess",
    "onaudiostart",
    "onautocomplete",
    "onautocompleteerror",
    "onauxclick",
    "onbeforeactivate",
    "onbeforecopy",
    "onbeforecut",
    "onbeforedeactivate",
    "onbeforeeditfocus",
    "onbeforeinput",
    "onbeforeinstallprompt",
    "onbeforeload",
    "onbeforepaste",
    "onbeforeprint",
    "onbeforescriptexecute",
    "onbeforetoggle",
    "onbeforeunload",
    "onbeforeunloadhooks",
    "onbeforeunloadRegister",
    "onbeforeupdate",
    "onbegin",
    "onblocked",
    "onblur",
    "onbounce",
    "onboundary",
    "oncached",
    "oncancel",
    "oncandidatepairchange",
    "oncandidatewindowhide",
    "oncandidatewindowshow",
    "oncandidatewindowupdate",
    "oncanplaythrough",
    "oncanplay",
    "oncellchange",
    "onchange",
    "onchargingchange",
    "onchargingtimechange",
    "onchecking",
    "onclick",
    "onclose",
    "oncommand",
    "oncompassneedscalibration",
    "oncomplete",
    "oncontextmenu",
    "oncontrollerchange",
    "oncontrolselect",
    "oncopy",
    "oncuechange",
    "oncut",
    "ondataavailable",
    "ondatachannel",
    "ondatasetchanged",
    "ondatasetcomplete",
    "ondblclick",
    "ondeactivate",
    "ondevicechange",
    "ondevicelight",
    "ondevicemotion",
    "ondeviceorientation",
    "ondeviceorientationabsolute",
    "ondeviceproximity",
    "ondischargingtimechange",
    "ondisplay",
    "ondownloading",
    "ondragdrop",
    "ondragend",
    "ondragenter",
    "ondragexit",
    "ondragleave",
    "ondragover",
    "ondragstart",
    "ondrag",
    "ondrop",
    "ondtlsstatechange",
    "ondurationchange",
    "onemptied",
    "onencrypted",
    "onended",
    "onend",
    "onenter",
    "onenterpictureinpicture",
    "onerrorupdate",
    "onerror",
    "onexit",
    "onfetch",
    "onfilterchange",
    "onfinish",
    "onfocusin",
    "onfocusout",
    "onfocus",
    "onformchange",
    "onformdata",
    "onforminput",
    "onfullscreenchange",
    "onfullscreenerror",
    "ongamepadconnected",
    "ongamepaddisconnected",
    "ongesturechange",
    "ongestureend",
    "ongesturestart",
    "ongotpointercapture",
    "onhashchange",
    "onhelp",
    "onicecandidate",
    "oniceconnectionstatechange",
    "onicegatheringstatechange",
    "onicestatechange",
    "oninactive",
    "oninput",
    "oninstall",
    "oninvalid",
    "onkeydown",
    "onkeypress",
    "onkeyup",
    "onlanguagechange",
    "onlayoutcomplete",
    "onleavehooks",
    "onleavepictureinpicture",
    "onleaveRegister",
    "onlevelchange",
    "online",
    "onloadeddata",
    "onloadedmetadata",
    "onloadend",
    "onloadhooks",
    "onloadRegister",
    "onloadstart",
    "onload",
    "onlocalcandidate",
    "onlosecapture",
    "onlostpointercapture",
    "onmark",
    "onmediacomplete",
    "onmediaerror",
    "onmessageerror",
    "onmessage",
    "onmousedown",
    "onmouseenter",
    "onmouseleave",
    "onmousemove",
    "onmouseout",
    "onmouseover",
    "onmouseup",
    "onmousewheel",
    "onmoveend",
    "onmovestart",
    "onmove",
    "onmozbeforepaint",
    "onmozfullscreenchange",
    "onmozfullscreenerror",
    "onmozorientationchange",
    "onmozpointerlockchange",
    "onmozpointerlockerror",
    "onmscontentzoom",
    "onmsdecodercapacitychange",
    "onmsdsh",
    "onmsfullscreenchange",
    "onmsfullscreenerror",
    "onmsgesturechange",
    "onmsgesturedoubletap",
    "onmsgestureend",
    "onmsgesturehold",
    "onmsgesturestart",
    "onmsgesturetap",
    "onmsgotpointercapture",
    "onmsinertiastart",
    "onmslostpointercapture",
    "onmsmanipulationstatechanged",
    "onmsneedkey",
    "onmsorientationchange",
    "onmspointercancel",
    "onmspointerdown",
    "onmspointerenter",
    "onmspointerhover",
    "onmspointerleave",
    "onmspointermove",
    "onmspointerout",
    "onmspointerover",
    "onmspointerup",
    "onmsquality",
    "onmssitemodejumplistitemremoved",
    "onmsthumbnailclick",
    "onMSVideoFormatChanged",
    "onMSVideoFrameStepCompleted",
    "onMSVideoOptimalLayoutChanged",
    "onmsvideoreceivers",
    "onmute",
    "onnegotiationneeded",
    "onnomatch",
    "onnotificationclick",
    "onnotificationclose",
    "onnoupdate",
    "onobsolete",
    "onoffline",
    "ononline",
    "onopen",
    "onoperadetachedviewchange",
    "onoperadetachedviewcontrol",
    "onorientationchange",
    "onoutofsync",
    "onoverconstrained",
    "onoverscroll",
    "onpagechange",
    "onpagehide",
    "onpageshow",
    "onpage",
    "onpaint",
    "onpaste",
    "onpause",
    "onplaying",
    "onplay",
    "onpluginstreamstart",
    "onpointercancel",
    "onpointerdown",
    "onpointerenter",
    "onpointerleave",
    "onpointerlockchange",
    "onpointerlockerror",
    "onpointermove",
    "onpointerout",
    "onpointerover",
    "onpointerrawupdate",
    "onpointerup",
    "onpopstate",
    "onprogress",
    "onpropertychange",
    "onpush",
    "onpushsubscriptionchange",
    "onqt_error",
    "onratechange",
    "onreadystatechange",
    "onreceived",
    "onrejectionhandled",
    "onremovesourcebuffer",
    "onremovestream",
    "onremovetrack",
    "onrepeat",
    "onreset",
    "onresizeend",
    "onresizestart",
    "onresize",
    "onresourcetimingbufferfull",
    "onresult",
    "onresume",
    "onreverse",
    "onrowdelete",
    "onrowenter",
    "onrowexit",
    "onrowinserted",
    "onrowsdelete",
    "onrowsinserted",
    "onscrollend",
    "onscroll",
    "onsearch",
    "onseeked",
    "onseeking",
    "onseek",
    "onselectionchange",
    "onselectstart",
    "onselect",
    "onShellReadyToLoad",
    "onshippingaddresschange",
    "onshippingoptionchange",
    "onshow",
    "onsignalingstatechange",
    "onsort",
    "onsoundend",
    "onsoundstart",
    "onsourceclose",
    "onsourceended",
    "onsourceopen",
    "onspeechend",
    "onspeechstart",
    "onssrcconflict",
    "onstalled",
    "onstart",
    "onstatechange",
    "onstop",
    "onstorage",
    "onstoragecommit",
    "onsubmit",
    "onsuccess",
    "onsuspend",
    "onsync",
    "onsynchrestored",
    "ontextinput",
    "ontimeerror",
    "ontimeout",
    "ontimeupdate",
    "ontoggle",
    "ontonechange",
    "ontouchcancel",
    "ontouchend",
    "ontouchmove",
    "ontouchstart",
    "ontrackchange",
    "ontransitioncancel",
    "ontransitionend",
    "ontransitionrun",
    "ontransitionstart",
    "onunhandledrejection",
    "onunload",
    "onunloadhooks",
    "onunloadRegister",
    "onunmute",
    "onupdate",
    "onupdateend",
    "onupdatefound",
    "onupdateready",
    "onupdatestart",
    "onupgradeneeded",
    "onurlflip",
    "onuserproximity",
    "onversionchange",
    "onvisibilitychange",
    "onvoiceschanged",
    "onvolumechange",
    "onvrdisplayactivate",
    "onvrdisplayblur",
    "onvrdisplayconnect",
    "onvrdisplaydeactivate",
    "onvrdisplaydisconnect",
    "onvrdisplayfocus",
    "onvrdisplaypointerrestricted",
    "onvrdisplaypointerunrestricted",
    "onvrdisplaypresentchange",
    "onwaitingforkey",
    "onwaiting",
    "onwarning",
    "onwebkitanimationend",
    "onwebkitanimationiteration",
    "onwebkitanimationstart",
    "onwebkitcurrentplaybacktargetiswirelesschanged",
    "onwebkitfullscreenchange",
    "onwebkitfullscreenerror",
    "onwebkitkeyadded",
    "onwebkitkeyerror",
    "onwebkitkeymessage",
    "onwebkitmouseforcechanged",
    "onwebkitmouseforcedown",
    "onwebkitmouseforceup",
    "onwebkitmouseforcewillbegin",
    "onwebkitneedkey",
    "onwebkitorientationchange",
    "onwebkitplaybacktargetavailabilitychanged",
    "onwebkitpointerlockchange",
    "onwebkitpointerlockerror",
    "onwebkitpresentationmodechanged",
    "onwebkitresourcetimingbufferfull",
    "onwebkittransitionend",
    "onwebkitwillrevealbottom",
    "onwheel",
    "onzoom",
};
constexpr std::array<std::string_view, 11> OBJECT_KEYWORDS = {
    "window",   "parent", "self",       "top",    "document.body", "document",
    "location", "this",   "globalThis", "frames", "console",
};
constexpr std::array<std::string_view, 8> TAG_KEYWORDS = {
    "iframe", "frame", "applet", "base", "link", "object", "embed", "script",
};
constexpr std::array<std::string_view, 7> CSS_KEYWORDS_1 = {
    "background-image", "list-style-image", "content", "border-image-source",
    "offset-path",      "mask-image",       "src",
};
constexpr std::array<std::string_view, 3> CSS_KEYWORDS_2 = {
    "background",
    "border-image",
    "cursor",
};
constexpr std::array<std::string_view, 17> FUNCTION_KEYWORDS = {
    "addEventListener",
    "attachEvent",
    "constructor",
    "alert",
    "prompt",
    "eval",
    "substring",
    "confirm",
    "print",
    "open",
    "showmodaldialog",
    "Browser.msgBox",
    "console.log",
    "console.trace",
    "console.debug",
    "console.info",
    "console.warn",
};
constexpr std::array<std::string_view, 5> SCRIPT_SCHEME_KEYWORDS = {
    "javascript:", "livescript:", "vbscript:", ".xss.ht", "expression(",
};
constexpr std::array<std::string_view, 14> CASE_SENSITIVE_KEYWORDS = {
    "setTimeout",
    "setInterval",
    "setImmediate",
    "+ADw-",
    "+AD4-",
    "fromCharCode",
    "getElementById",
    "getOwnPropertyDescriptor",
    "constructor.prototype",
    "constructor.constructor",
    "$on.constructor",
    ".constructor.",
    "!![]",
    "__proto__",
};

constexpr std::array<std::string_view, 1> STYLE_IMPORT_KEYWORDS = {"@import"};
constexpr std::array<std::string_view, 1> FUNCTION_DEFINITION_KEYWORDS = {"function"};
constexpr std::array<std::string_view, 1> LAMBDA_KEYWORDS = {"=>"};
constexpr std::array<std::string_view, 1> DATA_URI_KEYWORDS = {"data:"};

// ---- required characters ----

constexpr std::array<char32_t, 1> REQ_EQUALS = {'='};
constexpr std::array<char32_t, 5> REQ_ANGULAR = {'{', '}', ')', '"', '/'};
constexpr std::array<char32_t, 2> REQ_MEMBER_ACCESS = {'[', '.'};
constexpr std::array<char32_t, 1> REQ_LESS_THAN = {'<'};
constexpr std::array<char32_t, 3> REQ_CSS_URL = {':', '(', ')'};
constexpr std::array<char32_t, 1> REQ_AT = {'@'};
constexpr std::array<char32_t, 2> REQ_PARENTHESES = {'(', ')'};
constexpr std::array<char32_t, 1> REQ_BACKQUOTE = {'`'};
constexpr std::array<char32_t, 4> REQ_FUNCTION_BODY = {'{', '(', ')', '}'};
constexpr std::array<char32_t, 4> REQ_LAMBDA_BODY = {'{', '=', '>', '}'};
constexpr std::array<char32_t, 2> REQ_DATA_URI = {':', '/'};

template <class T, std::size_t N>
constexpr std::optional<std::span<const T>> list(const std::array<T, N>& items) {
    return std::span<const T>(items);
}

using enum XssPatternType;
using match_functions::ensure_case_sensitive;
using match_functions::is_object_method_call;
using match_functions::is_tag_name;

// ---- the pattern table ----

const std::array<XssPatternDefinition, 15> XSS_PATTERN_DEFINITIONS = {{
    {.pattern_type = RegexAfterKeyword,
     .score = 90.0f,
     .regex = R"re(^[\s\x00]*=)re",
     .id = "BAD-EVENT_HANDLERS-1",
     .required_all = list(REQ_EQUALS),
     .keywords = list(EVENT_HANDLER_KEYWORDS)},
    {.pattern_type = Regex,
     .score = 90.0f,
     .regex = R"re(\{\s*\}\s*\.\s*".*?//)re",
     .id = "ANGULAR-CONTEXT-BREAK",
     .required_all = list(REQ_ANGULAR)},
    {.pattern_type = MatchFunction,
     .score = 90.0f,
     .match_function = is_object_method_call,
     .id = "BAD-JS-OBJECT",
     .required_any = list(REQ_MEMBER_ACCESS),
     .keywords = list(OBJECT_KEYWORDS)},
    {.pattern_type = MatchFunction,
     .score = 90.0f,
     .match_function = is_tag_name,
     .id = "PIDS-XSS-38A",
     .required_all = list(REQ_LESS_THAN),
     .keywords = list(TAG_KEYWORDS)},
    {.pattern_type = RegexAfterKeyword,
     .score = 90.0f,
     .regex = R"re((?i:^\s*:\s*url\())re",
     .id = "CSS-REMOTE-URL-1",
     .required_all = list(REQ_CSS_URL),
     .keywords = list(CSS_KEYWORDS_1)},
    {.pattern_type = RegexAfterKeyword,
     .score = 90.0f,
     .regex = R"re((?i:^\s*:[\s\w-]*url\())re",
     .id = "CSS-REMOTE-URL-2",
     .required_all = list(REQ_CSS_URL),
     .keywords = list(CSS_KEYWORDS_2)},
    {.pattern_type = RegexAfterKeyword,
     .score = 90.0f,
     .regex = R"re(^\s*["'])re",
     .id = "STYLE-IMPORTS",
     .required_all = list(REQ_AT),
     .keywords = list(STYLE_IMPORT_KEYWORDS)},
    {.pattern_type = RegexAfterKeyword,
     .score = 90.0f,
     .regex = R"re(^\s*(?:\?\.)?\s*\(\s*["'`)/\w\\])re",
     .id = "BAD-JS-FUNCTION-CALL-1",
     .required_all = list(REQ_PARENTHESES),
     .keywords = list(FUNCTION_KEYWORDS)},
    {.pattern_type = RegexAfterKeyword,
     .score = 90.0f,
     .regex = R"re(\s*`[^`]*`)re",
     .id = "BAD-JS-FUNCTION-CALL-2",
     .required_all = list(REQ_BACKQUOTE),
     .keywords = list(FUNCTION_KEYWORDS),
     .suffix_closed = true},
    {.pattern_type = RegexAfterKeyword,
     .score = 90.0f,
     .regex = R"re(^\s*\((?:\\)*['"`])re",
     .id = "EVALUATORS-XSS-3",
     .required_all = list(REQ_PARENTHESES),
     .keywords = list(FUNCTION_DEFINITION_KEYWORDS)},
    {.pattern_type = RegexAfterKeyword,
     .score = 90.0f,
     .regex = R"re(^(?:/\*[^*]*\*/|\s+)*\((?:.|\s)*?(?:/\*[^*]*\*/|\s+)*\{)re",
     .id = "EVALUATORS-XSS-Function-Definitions",
     .required_all = list(REQ_FUNCTION_BODY),
     .keywords = list(FUNCTION_DEFINITION_KEYWORDS),
     .ends_with = '{'},
    {.pattern_type = RegexAfterKeyword,
     .score = 90.0f,
     .regex = R"re(^(?:/\*[^*]*\*/|\s+)*\{.)re",
     .id = "EVALUATORS-XSS-Lambda-Definitions",
     .required_all = list(REQ_LAMBDA_BODY),
     .keywords = list(LAMBDA_KEYWORDS)},
    {.pattern_type = RegexAfterKeyword,
     .score = 90.0f,
     .regex =
         R"re((?i:^\s*(?:text|image|application|multi-part)/(?:xhtml|xml|x-www|x-x509-user-cert|htm|svg|javascript|form|vtt)))re",
     .id = "DATA-URI-1",
     .required_all = list(REQ_DATA_URI),
     .keywords = list(DATA_URI_KEYWORDS)},
    {.pattern_type = Keyword,
     .score = 90.0f,
     .id = "TESSARYN-XSS-KEYWORDS-1",
     .keywords = list(SCRIPT_SCHEME_KEYWORDS)},
    {.pattern_type = MatchFunction,
     .score = 90.0f,
     .match_function = ensure_case_sensitive,
     .id = "TESSARYN-XSS-KEYWORDS-2",
     .keywords = list(CASE_SENSITIVE_KEYWORDS)},
}};

constexpr float THRESHOLD = 90.0f;

std::shared_ptr<const re2::RE2> compile_row(const XssPatternDefinition& row) {
    try {
        return platform::regex::compile(row.regex);
    } catch (const platform::regex::CompileError& e) {
        fail("XSS pattern " + std::string(row.id) + " does not compile: " + e.what());
    }
}

bool all_present(std::span<const char32_t> chars, const std::array<bool, 128>& present) {
    for (char32_t c : chars) {
        if (c > 127 || !present[c]) return false;
    }
    return true;
}

bool any_present(std::span<const char32_t> chars, const std::array<bool, 128>& present) {
    for (char32_t c : chars) {
        if (c <= 127 && present[c]) return true;
    }
    return false;
}

}  // namespace

std::span<const XssPatternDefinition> xss_pattern_definitions() {
    return XSS_PATTERN_DEFINITIONS;
}

std::uint8_t kind_for_score(float score) {
    if (score < 10.0f) return 0;
    if (score < 90.0f) return 2;
    return 3;
}

bool XssEvalPattern::passes_gate(const std::array<bool, 128>& present) const {
    if (required_all && !all_present(*required_all, present)) return false;
    if (required_any && !any_present(*required_any, present)) return false;
    return true;
}

XssMatcher::XssMatcher(std::span<const XssPatternDefinition> definitions) {
    if (definitions.size() > MAX_PATTERNS) fail("too many XSS patterns");
    patterns_.reserve(definitions.size());
    std::unordered_map<std::string_view, std::size_t> keyword_index;
    for (std::size_t row = 0; row < definitions.size(); ++row) {
        const XssPatternDefinition& def = definitions[row];
        const bool has_regex = def.pattern_type == XssPatternType::Regex ||
                               def.pattern_type == XssPatternType::RegexAfterKeyword;
        patterns_.push_back({def.pattern_type, def.score, def.match_function, def.id,
                             has_regex ? compile_row(def) : nullptr, def.required_all,
                             def.required_any, def.keywords.has_value(), def.suffix_closed,
                             def.ends_with});
        if (!def.keywords) continue;
        for (std::string_view keyword : *def.keywords) {
            const auto [it, inserted] = keyword_index.try_emplace(keyword, keywords_.size());
            if (inserted) {
                keywords_.push_back(keyword);
                keyword_patterns_.emplace_back();
            }
            keyword_patterns_[it->second].push_back(static_cast<std::uint8_t>(row));
        }
    }
    try {
        automaton_.emplace(std::span<const std::string_view>(keywords_), MatchKind::LeftmostFirst,
                           true);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        fail(std::string("the XSS keyword automaton cannot be built: ") + e.what());
    }
}

std::optional<match_engine::Findings> XssMatcher::get_matches(
    std::string_view text, const std::array<bool, 128>& present) const {
    match_engine::Findings findings;
    float total = 0.0f;
    // Appends the finding and tells whether the sum has reached the threshold.
    auto fire = [&](const XssEvalPattern& pattern, float score) {
        findings.push_back({pattern.id, kind_for_score(score)});
        total += score;
        return total >= THRESHOLD;
    };

    // Phase one: the rows without keywords.
    for (const XssEvalPattern& pattern : patterns_) {
        if (pattern.has_keywords || !pattern.passes_gate(present)) continue;
        if (pattern.pattern_type == XssPatternType::Keyword) {
            if (fire(pattern, pattern.score)) return findings;
        } else if (pattern.pattern_type == XssPatternType::Regex) {
            if (platform::regex::search(*pattern.regex, text) && fire(pattern, pattern.score)) {
                return findings;
            }
        }
    }

    // Phase two: the keyword occurrences, leftmost-first and non-overlapping.
    constexpr std::size_t NOT_YET = static_cast<std::size_t>(-1);
    std::array<std::size_t, MAX_PATTERNS> failed_from;    // suffix_closed rows: first failing end
    std::array<std::size_t, MAX_PATTERNS> last_end_byte;  // ends_with rows: last position + 1
    failed_from.fill(NOT_YET);
    last_end_byte.fill(NOT_YET);
    match_functions::MatchScratch scratch;

    auto regex_after = [&](std::size_t index, const XssEvalPattern& pattern, std::size_t end) {
        std::string_view rest = text.substr(end);
        if (pattern.suffix_closed && end >= failed_from[index]) return false;
        if (pattern.ends_with != '\0') {
            if (last_end_byte[index] == NOT_YET) {
                const std::size_t last = text.rfind(pattern.ends_with);
                last_end_byte[index] = last == std::string_view::npos ? 0 : last + 1;
            }
            if (last_end_byte[index] <= end) return false;
            rest = text.substr(end, last_end_byte[index] - end);
        }
        const bool found = platform::regex::search(*pattern.regex, rest);
        if (!found && pattern.suffix_closed) failed_from[index] = end;
        return found;
    };

    bool reached = false;
    automaton_->for_each_match(text, [&](const Match& m) {
        for (std::uint8_t index : keyword_patterns_[m.pattern]) {
            const XssEvalPattern& pattern = patterns_[index];
            if (!pattern.passes_gate(present)) continue;
            switch (pattern.pattern_type) {
                case XssPatternType::Keyword:
                    reached = pattern.score > 0.0f && fire(pattern, pattern.score);
                    break;
                case XssPatternType::MatchFunction: {
                    const float score = pattern.match_function(keywords_[m.pattern], text, m.start,
                                                               m.end, &scratch);
                    reached = score > 0.0f && fire(pattern, score);
                    break;
                }
                case XssPatternType::RegexAfterKeyword:
                    reached = regex_after(index, pattern, m.end) && fire(pattern, pattern.score);
                    break;
                case XssPatternType::Regex:
                    reached = platform::regex::search(*pattern.regex, text) &&
                              fire(pattern, pattern.score);
                    break;
            }
            if (reached) return false;
        }
        return true;
    });
    if (reached) return findings;
    return std::nullopt;
}

}  // namespace vorelin::evaluation::rules::reflected_xss
