#include "request/multipart.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ascii.hpp"
#include "platform/small_vector.hpp"
#include "request/header_params.hpp"

namespace vorelin::request::multipart {

namespace {

constexpr std::string_view PREAMBLE_CLOSE = "multipart preamble holds the closing delimiter";
constexpr std::string_view ENDS_EARLY = "multipart body ends before its closing delimiter";
constexpr std::string_view EPILOGUE_DELIMITER = "multipart epilogue holds a delimiter line";
constexpr std::string_view NO_NAME = "multipart part without Content-Disposition name";
constexpr std::string_view HEADERS_NEVER_END = "multipart part headers never end";
constexpr std::string_view HEADERS_RUN_INTO_DELIMITER =
    "multipart part headers run into the next delimiter";
constexpr std::string_view FIRST_MID_LINE = "multipart first delimiter is not at a line start";
constexpr std::string_view BARE_CR = "multipart delimiter follows a bare CR";
constexpr std::string_view OTHER_TEXT = "multipart boundary line holds other text";
constexpr std::string_view NO_COLON = "multipart part header line has no colon";
constexpr std::string_view TWO_DISPOSITIONS = "multipart part has two Content-Disposition headers";
constexpr std::string_view NOT_FORM_DATA = "multipart part disposition is not form-data";
constexpr std::string_view DISPOSITION_MALFORMED =
    "multipart part Content-Disposition is malformed";
constexpr std::string_view TWO_NAMES = "multipart part has two different names";
constexpr std::string_view TWO_FILE_NAMES = "multipart part has two different file names";
constexpr std::string_view PIECES = "multipart part has a parameter in numbered pieces";
constexpr std::string_view BOUNDARY_LINE_BREAK = "multipart boundary holds a line break";

using platform::ascii::is_ows;
using platform::ascii::trim_ows;

int hex_value(char c) {
    return platform::ascii::hex_value(static_cast<unsigned char>(c));
}

// RFC 8187's attr-char.
bool is_attr_char(char c) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) return true;
    return std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

// Percent escapes undone; a '%' that starts none stays as written. `clean` is cleared by anything
// an ext-value may not hold.
void percent_decode(std::string_view s, std::string& out, bool& clean) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '%') {
            const int hi = i + 2 < s.size() ? hex_value(s[i + 1]) : -1;
            const int lo = i + 2 < s.size() ? hex_value(s[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
            clean = false;
            out.push_back(c);
            continue;
        }
        if (!is_attr_char(c)) clean = false;
        out.push_back(c);
    }
}

void latin1_to_utf8(std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    s = std::move(out);
}

bool is_utf8_charset(std::string_view charset) {
    return platform::ascii::equals_ignoring_case(charset, "utf-8") ||
           platform::ascii::equals_ignoring_case(charset, "utf8");
}

// `charset'language'value`. Returns false when the value has no such form; `out` then holds it as
// written.
bool decode_ext_value(std::string_view v, std::string& out) {
    const std::size_t q1 = v.find('\'');
    const std::size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
    if (q2 == std::string_view::npos) {
        out = std::string(v);
        return false;
    }
    const std::string_view charset = v.substr(0, q1);
    bool clean = !charset.empty();
    percent_decode(v.substr(q2 + 1), out, clean);
    if (!is_utf8_charset(charset)) latin1_to_utf8(out);
    return clean;
}

// `base*N` or `base*N*`: one numbered piece of a parameter (RFC 2231 continuations).
bool is_piece(std::string_view name, std::string_view base, bool& extended) {
    if (name.size() < base.size() + 2 || name.substr(0, base.size()) != base ||
        name[base.size()] != '*') {
        return false;
    }
    std::string_view rest = name.substr(base.size() + 1);
    extended = rest.back() == '*';
    if (extended) rest.remove_suffix(1);
    if (rest.empty()) return false;
    return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Every way the readers take one parameter of a Content-Disposition: its plain form (a repeated one
// read first by some readers, last by others), its `*` form, its numbered pieces.
struct Resolved {
    std::optional<std::string> value;
    bool differs = false;  // the forms present do not all give the same text
    bool pieces = false;
    bool malformed = false;  // a `*` form that is not an ext-value
};

Resolved resolve(const header_params::HeaderValue& cd, std::string_view base, bool star_first) {
    Resolved r;
    std::optional<std::string> plain;
    std::optional<std::string> star;
    std::string joined;
    std::string piece_charset;
    bool piece_charset_seen = false;
    for (const header_params::Parameter& p : cd.parameters) {
        const std::string_view name = p.name;
        bool extended = false;
        if (name == base) {
            if (!plain) {
                plain = p.value;
            } else if (*plain != p.value) {
                r.differs = true;
            }
        } else if (name.size() == base.size() + 1 && name.substr(0, base.size()) == base &&
                   name.back() == '*') {
            std::string decoded;
            if (!decode_ext_value(p.value, decoded) || p.quoted) r.malformed = true;
            if (!star) {
                star = std::move(decoded);
            } else if (*star != decoded) {
                r.differs = true;
            }
        } else if (is_piece(name, base, extended)) {
            r.pieces = true;
            if (!extended) {
                joined += p.value;
                continue;
            }
            std::string_view v = p.value;
            if (!piece_charset_seen) {
                const std::size_t q1 = v.find('\'');
                const std::size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
                if (q2 != std::string_view::npos) {
                    piece_charset = std::string(v.substr(0, q1));
                    piece_charset_seen = true;
                    v.remove_prefix(q2 + 1);
                }
            }
            bool clean = true;
            percent_decode(v, joined, clean);
            if (!clean) r.malformed = true;
        }
    }
    if (r.pieces && piece_charset_seen && !is_utf8_charset(piece_charset)) latin1_to_utf8(joined);

    const std::optional<std::string> from_pieces =
        r.pieces ? std::optional<std::string>(std::move(joined)) : std::nullopt;
    const std::optional<std::string>* order[3] = {&plain, &star, &from_pieces};
    if (star_first) std::swap(order[0], order[1]);
    for (const std::optional<std::string>* candidate : order) {
        if (!candidate->has_value()) continue;
        if (!r.value) {
            r.value = **candidate;
        } else if (*r.value != **candidate) {
            r.differs = true;
        }
    }
    return r;
}

// What follows `--boundary` on its line.
enum class Tail {
    Open,   // blanks and a line end: a part follows
    Close,  // `--`: the closing delimiter
    Cut,    // the body ends inside what could still be a delimiter line
    Other,  // anything else: not a delimiter
};

class Reader {
public:
    Reader(std::string_view body, std::string_view boundary, bool complete, std::size_t max_fields)
        : body_(body), boundary_(boundary), complete_(complete), max_fields_(max_fields) {}

    Reading run() {
        if (boundary_.find_first_of("\r\n") != std::string_view::npos) {
            problem(BOUNDARY_LINE_BREAK);
            return std::move(out_);
        }
        const std::optional<std::size_t> first = preamble();
        if (first) parts(*first);
        if (complete_ && !closed_ && !out_.fields_cut) problem(ENDS_EARLY);
        return std::move(out_);
    }

private:
    void problem(std::string_view text) {
        for (const std::string& p : out_.problems) {
            if (p == text) return;
        }
        out_.problems.emplace_back(text);
    }

    // The first `byte` in [from, to), else `to`.
    std::size_t find(char byte, std::size_t from, std::size_t to) const {
        if (from >= to) return to;
        const void* hit = std::memchr(body_.data() + from, byte, to - from);
        return hit == nullptr
                   ? to
                   : static_cast<std::size_t>(static_cast<const char*>(hit) - body_.data());
    }

    // Whether `--boundary` starts at `pos`. The comparison stops at the first differing byte: the
    // pattern holds no line feed, so from a line start it never looks past that line's end.
    bool dash_boundary_at(std::size_t pos) const {
        const std::size_t m = boundary_.size() + 2;
        if (body_.size() - pos < m) {
            return false;
        }
        if (body_[pos] != '-' || body_[pos + 1] != '-') return false;
        for (std::size_t k = 0; k < boundary_.size(); ++k) {
            if (body_[pos + 2 + k] != boundary_[k]) return false;
        }
        return true;
    }

    // Classifies what follows a `--boundary` ending at `at`; for Open, `next` is the line start
    // after the delimiter line.
    Tail classify(std::size_t at, std::size_t& next) const {
        const std::size_t n = body_.size();
        if (n - at >= 2 && body_[at] == '-' && body_[at + 1] == '-') return Tail::Close;
        if (n - at == 1 && body_[at] == '-') return Tail::Cut;
        // Transport padding. The blanks after one candidate stop at the next candidate's dashes
        // (or inside it, when the two overlap), so no blank is walked twice.
        std::size_t i = at;
        while (i < n && is_ows(body_[i])) ++i;
        if (i == n) return Tail::Cut;
        if (body_[i] == '\n') {
            next = i + 1;
            return Tail::Open;
        }
        if (body_[i] == '\r') {
            if (i + 1 == n) return Tail::Cut;
            if (body_[i + 1] == '\n') {
                next = i + 2;
                return Tail::Open;
            }
        }
        return Tail::Other;
    }

    // Finds the first delimiter the most lenient reader takes: the first `--boundary` followed by
    // blanks and a line end, anywhere in the preamble (one reader takes one in the middle of a
    // line; the others wait for one at a line start). Knuth-Morris-Pratt, so that overlapping
    // candidates cost nothing more whatever the boundary. Returns where the first part starts.
    std::optional<std::size_t> preamble() {
        std::string pattern = "--";
        pattern.append(boundary_);
        const std::size_t m = pattern.size();
        std::vector<std::size_t> fail(m, 0);
        for (std::size_t i = 1, k = 0; i < m; ++i) {
            while (k > 0 && pattern[i] != pattern[k]) k = fail[k - 1];
            if (pattern[i] == pattern[k]) ++k;
            fail[i] = k;
        }
        bool close_seen = false;
        std::size_t k = 0;
        for (std::size_t i = 0; i < body_.size(); ++i) {
            while (k > 0 && body_[i] != pattern[k]) k = fail[k - 1];
            if (body_[i] == pattern[k]) ++k;
            if (k < m) continue;
            k = fail[m - 1];
            const std::size_t start = i + 1 - m;
            std::size_t next = 0;
            switch (classify(i + 1, next)) {
                case Tail::Close:
                    close_seen = true;
                    break;
                case Tail::Open:
                    // Parts follow a closing delimiter: the readers that stop at it see none.
                    if (close_seen) problem(PREAMBLE_CLOSE);
                    if (start > 0 && body_[start - 1] != '\n') problem(FIRST_MID_LINE);
                    return next;
                case Tail::Cut:
                    closed_ = close_seen;
                    return std::nullopt;
                case Tail::Other:
                    break;
            }
        }
        // Only a closing delimiter (an empty form): every reader agrees there is nothing.
        closed_ = close_seen;
        return std::nullopt;
    }

    // Notes a `--boundary` delimiter right after a CR that no LF follows, inside the line
    // [from, line_end): a reader taking a lone CR for a line end splits the part there.
    void bare_cr(std::size_t from, std::size_t line_end) {
        const std::size_t n = body_.size();
        while (from < line_end) {
            const std::size_t r = find('\r', from, line_end);
            if (r == line_end) return;
            from = r + 1;
            if (r + 1 == line_end && line_end < n) return;  // the CR of a CRLF
            std::size_t next = 0;
            if (dash_boundary_at(r + 1)) {
                const Tail t = classify(r + 1 + boundary_.size() + 2, next);
                if (t == Tail::Open || t == Tail::Close) {
                    problem(BARE_CR);
                    bare_cr_seen_ = true;
                    return;
                }
            }
        }
    }

    // The parts from the line start `pos` on: every line start is asked whether a delimiter
    // begins there, and nothing else is looked at twice.
    void parts(std::size_t pos) {
        const std::size_t n = body_.size();
        const std::size_t m = boundary_.size() + 2;
        bool in_epilogue = false;
        std::size_t part_start = pos;
        while (true) {
            const std::size_t line_end = find('\n', pos, n);
            if (dash_boundary_at(pos)) {
                std::size_t next = 0;
                switch (classify(pos + m, next)) {
                    case Tail::Open:
                        if (in_epilogue) {
                            problem(EPILOGUE_DELIMITER);
                            in_epilogue = false;
                        } else if (!part(part_start, pos, true, false)) {
                            return;
                        }
                        part_start = next;
                        pos = next;
                        continue;
                    case Tail::Close:
                        if (!in_epilogue) {
                            if (!part(part_start, pos, true, false)) return;
                            in_epilogue = true;
                            closed_ = true;
                        }
                        break;
                    case Tail::Cut:
                        if (!in_epilogue) part(part_start, pos, true, true);
                        return;
                    case Tail::Other:
                        if (!in_epilogue) problem(OTHER_TEXT);
                        break;
                }
            }
            if (!in_epilogue && !bare_cr_seen_) bare_cr(pos, line_end);
            if (line_end == n) break;
            pos = line_end + 1;
        }
        if (!in_epilogue) part(part_start, n, false, true);
    }

    // One part: the bytes [start, end), where `end` is the start of a delimiter line when
    // `delimited` (a line the body's end may have cut, when `at_body_end`), else the body's end.
    // Returns false when the fields limit stops the reading.
    bool part(std::size_t start, std::size_t end, bool delimited, bool at_body_end) {
        // The line end before the delimiter belongs to the delimiter.
        std::size_t content_end = end;
        if (delimited && content_end > start && body_[content_end - 1] == '\n') {
            --content_end;
            if (content_end > start && body_[content_end - 1] == '\r') --content_end;
        }

        std::vector<std::string> dispositions;
        platform::SmallVector<std::string_view, 8> found;  // this part's problems, each once
        auto note = [&found](std::string_view p) {
            if (std::find(found.begin(), found.end(), p) == found.end()) found.push_back(p);
        };
        bool continuing = false;  // the last header line was a Content-Disposition
        bool any_header = false;
        std::optional<std::size_t> content_start;
        std::size_t line = start;
        while (line < end) {
            const std::size_t line_end = find('\n', line, end);
            std::string_view text = body_.substr(line, line_end - line);
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            line = line_end == end ? end : line_end + 1;
            if (text.empty()) {
                // An empty line (which the body's end did not cut) ends the headers.
                if (line_end < end) content_start = line;
                break;
            }
            if (is_ows(text.front())) {  // a folded line continues the one before
                if (continuing) {
                    dispositions.back().append(text);
                } else if (!any_header) {
                    note(NO_COLON);
                }
                continue;
            }
            const std::size_t colon = text.find(':');
            continuing = false;
            any_header = true;
            if (colon == std::string_view::npos) {
                note(NO_COLON);
                continue;
            }
            if (platform::ascii::equals_ignoring_case(trim_ows(text.substr(0, colon)),
                                                      "content-disposition")) {
                dispositions.emplace_back(text.substr(colon + 1));
                continuing = true;
            }
        }

        Field field;
        if (!content_start) {
            // The body's end cut this part in its headers: there is more to come, unseen.
            if (at_body_end && !complete_) return true;
            note(HEADERS_NEVER_END);
            if (content_end == start) {  // nothing at all between two delimiter lines
                for (std::string_view f : found) problem(f);
                return true;
            }
            field.content = body_.substr(start, content_end - start);
        } else if (*content_start > content_end) {
            // The empty line's line end was the delimiter's too: a reader that wants a line end of
            // its own before a delimiter reads on past this one, taking the next part's headers
            // and content for this part's content.
            note(HEADERS_RUN_INTO_DELIMITER);
            field.content = body_.substr(end, 0);
        } else {
            field.content = body_.substr(*content_start, content_end - *content_start);
        }

        if (dispositions.empty()) {
            note(NO_NAME);
        } else {
            for (std::size_t i = 1; i < dispositions.size(); ++i) {
                if (trim_ows(dispositions[i]) != trim_ows(dispositions[0])) {
                    note(TWO_DISPOSITIONS);
                    break;
                }
            }
            const header_params::HeaderValue cd = header_params::parse(dispositions.front());
            if (cd.main != "form-data") note(NOT_FORM_DATA);
            Resolved name = resolve(cd, "name", false);
            Resolved file = resolve(cd, "filename", true);
            if (cd.malformed || name.malformed || file.malformed) {
                note(DISPOSITION_MALFORMED);
            }
            if (name.differs) note(TWO_NAMES);
            if (file.differs) note(TWO_FILE_NAMES);
            if (name.pieces || file.pieces) note(PIECES);
            if (name.value) {
                field.name = std::move(*name.value);
            } else {
                note(NO_NAME);
            }
            field.file_name = std::move(file.value);
        }

        if (out_.fields.size() >= max_fields_) {
            out_.fields_cut = true;
            return false;
        }
        for (std::string_view f : found) problem(f);
        out_.fields.push_back(std::move(field));
        return true;
    }

    std::string_view body_;
    std::string_view boundary_;
    bool complete_;
    std::size_t max_fields_;
    Reading out_;
    bool closed_ = false;
    bool bare_cr_seen_ = false;
};

}  // namespace

Reading read(std::string_view body, std::string_view boundary, bool complete,
             std::size_t max_fields) {
    return Reader(body, boundary, complete, max_fields).run();
}

bool is_valid_boundary(std::string_view boundary) {
    if (boundary.empty() || boundary.size() > 70 || boundary.back() == ' ') return false;
    for (char c : boundary) {
        const auto b = static_cast<unsigned char>(c);
        const bool ok = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') ||
                        (b >= 'A' && b <= 'Z') ||
                        std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

}  // namespace vorelin::request::multipart
