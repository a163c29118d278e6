#include "request/reader.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "platform/ascii.hpp"
#include "request/cookies.hpp"
#include "request/form.hpp"
#include "request/header_params.hpp"
#include "request/json_body.hpp"
#include "request/multipart.hpp"
#include "request/values.hpp"

namespace vorelin::request::reader {
namespace {

using platform::ascii::equals_ignoring_case;
using values::Collector;

// The path and the query of a request target: origin form ("/p?q"), absolute form
// ("http://host/p?q", whose scheme and authority are not the application's values) or "*". A
// fragment is not part of a target; a client that sends one anyway has it cut off by the
// frameworks' URL readers.
struct Target {
    std::string_view path;
    std::string_view query;
};

Target split_target(std::string_view target) {
    const std::size_t hash = target.find('#');
    if (hash != std::string_view::npos) target = target.substr(0, hash);
    const std::size_t scheme = target.find("://");
    if (scheme != std::string_view::npos && target.find_first_of("/?") > scheme) {
        const std::size_t path = target.find_first_of("/?", scheme + 3);
        target = path == std::string_view::npos ? std::string_view("/") : target.substr(path);
    }
    const std::size_t q = target.find('?');
    if (q == std::string_view::npos) return {target, {}};
    return {target.substr(0, q), target.substr(q + 1)};
}

// Where a query's or a form's pairs come from, as their labels say it.
struct PairLabels {
    std::string_view name_head;   // "query name "
    std::string_view value_head;  // "query "
};
constexpr PairLabels QUERY{"query name ", "query "};
constexpr PairLabels FORM{"form name ", "form "};

void read_pairs(Collector& c, std::string_view text, PairLabels where) {
    form::each_pair(text, [&](std::string_view name, std::string_view value) {
        if (c.excluded(name)) return;
        c.add(Kind::ParameterKey, name, where.name_head, name);
        c.add(Kind::ParameterValue, value, where.value_head, name);
    });
}

void read_cookie_header(Collector& c, std::string_view header) {
    for (const cookies::Item& item : cookies::items(header)) {
        if (!item.has_equals) {
            // A name to some readers; to browsers and others, the value of a cookie without one.
            if (c.excluded(item.name)) continue;
            c.add(Kind::CookieName, item.name, "cookie name ", item.name);
            c.add(Kind::CookieValue, item.name, "cookie (no name)");
            continue;
        }
        if (c.excluded(item.name)) continue;
        c.add(Kind::CookieName, item.name, "cookie name ", item.name);
        for (const cookies::ValueReading& r : cookies::readings(item.value)) {
            c.add(Kind::CookieValue, r.text, "cookie ", item.name, r.label_suffix);
        }
    }
}

// Adds a JSON document's keys and strings, skipping the members the host excluded (with
// everything inside them).
class JsonValues final : public json_body::Visitor {
public:
    JsonValues(Collector& c, std::string_view document) : c_(c), document_(document) {}

    void text(bool is_key, std::string_view path, std::string_view text, bool repaired) override {
        if (skip_ && path.size() >= skip_->size() && path.starts_with(*skip_) &&
            (path.size() == skip_->size() || path[skip_->size()] == '.' ||
             path[skip_->size()] == '[')) {
            return;
        }
        skip_.reset();
        if (is_key) {
            if (c_.excluded(text)) {
                skip_ = std::string(path);
                return;
            }
            c_.add_utf8(Kind::JsonKey, text, "json key ", path, repaired, document_);
        } else {
            c_.add_utf8(Kind::JsonValue, text, "json ", path, repaired, document_);
        }
    }

private:
    Collector& c_;
    std::string_view document_;        // the reading's own copy: strings in it are kept as views
    std::optional<std::string> skip_;  // the path of an excluded member
};

// Every complete string literal of a text from `from` on: what is left of a body that stopped
// being JSON there, so an injection after the error is still seen by the string rules.
void read_string_literals(Collector& c, std::string_view text, std::size_t from, bool repaired) {
    struct Literal final : json_body::Visitor {
        Collector& c;
        bool repaired;
        Literal(Collector& c, bool r) : c(c), repaired(r) {}
        void text(bool, std::string_view, std::string_view t, bool r) override {
            c.add(Kind::JsonValue, t, "body", {}, {}, repaired || r);
        }
    } literal(c, repaired);
    std::size_t i = text.find('"', from);
    while (i != std::string_view::npos && !c.full()) {
        std::size_t k = i + 1;
        while (k < text.size() && text[k] != '"' && static_cast<unsigned char>(text[k]) >= 0x20) {
            k += text[k] == '\\' ? 2 : 1;
        }
        if (k >= text.size()) break;
        if (text[k] == '"') {
            json_body::walk(text.substr(i, k + 1 - i), 1, literal);
            i = text.find('"', k + 1);
        } else {
            i = text.find('"', k);
        }
    }
}

// Reads a body as JSON; false (and nothing added) when `only_if_valid` and it is not one JSON
// text.
bool read_json(Collector& c, std::string_view body, std::string_view charset, bool cut,
               bool only_if_valid) {
    // A reader that honours any charset decodes UTF-7 ("+ADw-" is "<"), where this body's bytes
    // may also read as a different, valid UTF-8 document: neither reading is safe alone.
    std::string folded;
    for (const char ch : charset) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) folded.push_back(ch);
    }
    if (folded.starts_with("utf7")) c.ambiguous("JSON body in the UTF-7 charset is not read");
    json_body::Utf8Text text = json_body::to_utf8(body, json_body::detect(body, charset));
    if (only_if_valid) {
        struct Nothing final : json_body::Visitor {
            void text(bool, std::string_view, std::string_view, bool) override {}
        } nothing;
        if (!json_body::walk(text.text, c.limits().depth, nothing).complete) return false;
    }
    // The document becomes the reading's, so its strings need no copy of their own.
    auto& document =
        c.reading().owned.emplace_back(std::make_unique<std::string>(std::move(text.text)));
    text.text.clear();
    JsonValues values(c, *document);
    const json_body::Outcome outcome = json_body::walk(*document, c.limits().depth, values);
    if (outcome.depth_exceeded) c.hit(DEPTH_LIMIT);
    if (!outcome.complete && !cut) {
        c.ambiguous("JSON body is not valid JSON");
        read_string_literals(c, *document, outcome.error_offset, text.repaired);
        c.add(Kind::RawBody, *document, "body", {}, {}, text.repaired);
    }
    if (text.repaired) {
        c.reading().repaired = true;
    }
    return true;
}

void read_multipart(Collector& c, std::string_view body, const header_params::HeaderValue& type,
                    bool cut) {
    std::vector<std::string_view> boundaries = header_params::values_of(type, "boundary");
    if (type.malformed) c.ambiguous("multipart Content-Type is malformed");
    if (boundaries.empty()) {
        c.ambiguous("multipart body without a boundary");
        c.add(Kind::RawBody, body, "body");
        return;
    }
    std::vector<std::string_view> distinct;
    for (std::string_view b : boundaries) {
        if (std::find(distinct.begin(), distinct.end(), b) == distinct.end()) distinct.push_back(b);
    }
    if (boundaries.size() > 1) c.ambiguous("multipart boundary given more than once");
    for (std::string_view boundary : distinct) {
        if (!multipart::is_valid_boundary(boundary)) c.ambiguous("multipart boundary is not valid");
        if (boundary.empty()) continue;
        const std::size_t room =
            c.limits().values - std::min<std::size_t>(c.limits().values, c.reading().values.size());
        const multipart::Reading parts = multipart::read(body, boundary, !cut, room);
        for (const std::string& problem : parts.problems) c.ambiguous(problem);
        if (parts.fields_cut) c.hit(VALUES_LIMIT);
        for (const multipart::Field& f : parts.fields) {
            if (c.excluded(f.name)) continue;
            c.add(Kind::MultipartName, f.name, "multipart name ", f.name);
            if (!f.file_name) {
                c.add(Kind::ParameterValue, f.content, "multipart ", f.name);
            } else {
                // A file name is an upload name to judge, and a path the application may write
                // to; the file's content is the application's data.
                c.add(Kind::MultipartName, *f.file_name, "multipart file name ", f.name);
                c.add(Kind::ParameterValue, *f.file_name, "multipart file name ", f.name);
            }
        }
    }
}

std::optional<std::uint64_t> parse_length(std::string_view s) {
    s = platform::ascii::trim_ows(s);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

struct BodyHeaders {
    std::optional<std::string_view> content_type;
    bool content_type_differs = false;
    std::optional<std::string_view> content_length;
    bool content_length_differs = false;
    bool transfer_encoding = false;
    std::optional<std::string_view> content_encoding;
};

void read_body(Collector& c, const Parts& parts, const BodyHeaders& h) {
    if (h.content_type_differs) c.ambiguous("Content-Type given more than once");
    if (h.content_length_differs) c.ambiguous("Content-Length given more than once");
    if (h.transfer_encoding && h.content_length) {
        c.ambiguous("Content-Length and Transfer-Encoding both given");
    }
    std::string_view body = parts.body;
    bool cut = false;
    if (body.size() > c.limits().body_bytes) {
        body = body.substr(0, c.limits().body_bytes);
        cut = true;
    }
    std::optional<std::uint64_t> total = parts.body_total;
    if (!total && h.content_length && !h.transfer_encoding) total = parse_length(*h.content_length);
    if (total && *total > parts.body.size()) cut = true;
    if (cut) c.hit(BODY_LIMIT);
    if (body.empty()) return;
    if (h.content_encoding) {
        std::string_view coding = *h.content_encoding;
        while (!coding.empty() && coding.front() == ' ') coding.remove_prefix(1);
        if (!equals_ignoring_case(coding, "identity")) {
            c.ambiguous("body in a Content-Encoding is not read");
        }
    }

    const header_params::HeaderValue type = header_params::parse(h.content_type.value_or(""));
    const std::string& media = type.main;
    std::string_view charset;
    if (const auto cs = header_params::values_of(type, "charset"); !cs.empty())
        charset = cs.front();
    std::string charset_lower(charset);
    for (char& ch : charset_lower) ch = platform::ascii::to_lower(ch);

    const std::size_t slash = media.find('/');
    const std::string_view subtype =
        slash == std::string::npos ? std::string_view() : std::string_view(media).substr(slash + 1);
    if (media == "application/x-www-form-urlencoded") {
        read_pairs(c, body, FORM);
    } else if (media == "multipart/form-data") {
        read_multipart(c, body, type, cut);
    } else if (subtype == "json" || subtype.ends_with("+json")) {
        read_json(c, body, charset_lower, cut, false);
    } else if (media.empty() || media == "text/plain") {
        // Applications that parse the body themselves (or a framework told to ignore the type)
        // read what it is, not what it is called.
        if (!read_json(c, body, charset_lower, cut, true) && form::looks_like_form(body)) {
            read_pairs(c, body, FORM);
        }
        c.add(Kind::RawBody, body, "body");
    } else {
        c.add(Kind::RawBody, body, "body");
    }
}

}  // namespace

void read(const Parts& parts, const Limits& limits, std::span<const std::string_view> excluded,
          Reading& out) {
    Collector c(out, limits, excluded);
    const Target target = split_target(parts.target);
    c.add(Kind::UriPath, target.path, "path");
    if (form::has_escapes(target.path, false)) {
        c.add(Kind::UriPath, form::percent_decode(target.path, false), "path (decoded)");
    }
    read_pairs(c, target.query, QUERY);

    BodyHeaders body_headers;
    const auto first_or_differs = [](std::optional<std::string_view>& slot, bool& differs,
                                     std::string_view value) {
        if (!slot) {
            slot = value;
        } else if (*slot != value) {
            differs = true;
        }
    };
    for (const Header& h : parts.headers) {
        if (equals_ignoring_case(h.name, "cookie")) continue;  // its cookies are its values
        if (equals_ignoring_case(h.name, "content-type")) {
            first_or_differs(body_headers.content_type, body_headers.content_type_differs, h.value);
        } else if (equals_ignoring_case(h.name, "content-length")) {
            first_or_differs(body_headers.content_length, body_headers.content_length_differs,
                             h.value);
        } else if (equals_ignoring_case(h.name, "transfer-encoding")) {
            body_headers.transfer_encoding = true;
        } else if (equals_ignoring_case(h.name, "content-encoding")) {
            body_headers.content_encoding = h.value;
        }
        if (c.excluded_header(h.name)) continue;
        c.add_header(h.name, h.value);
    }
    for (const Header& h : parts.headers) {
        if (equals_ignoring_case(h.name, "cookie")) read_cookie_header(c, h.value);
    }
    read_body(c, parts, body_headers);
}

}  // namespace vorelin::request::reader
