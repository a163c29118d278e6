/*
 * Turns the entries of a HAR archive into the same Request objects that raw request text gives.
 * requests() repairs and parses the text, finds log.entries and passes each object in it to
 * request_of, which copies the method, URL and headers and then fills in cookies and body from the
 * archive's own lists where the direct form is absent. A fault in the archive as a whole throws,
 * while a fault in one entry is noted on that entry's request.
 */
#include "har.hpp"

#include <nlohmann/json.hpp>

#include "utf8.hpp"

namespace har {
namespace {

using http_request::ParseError;
using nlohmann::json;

// A missing field and one of another type both read as empty, so a number in a "value" field is
// dropped and not converted.
std::string string_field(const json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The pointer leads into the given object and is valid only while that document lives unchanged;
// null covers both a missing field and one that is no array.
const json* array_field(const json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_array() ? &*found : nullptr;
}

// Joins name=value pairs into a Cookie header (as they are) or a form body (percent-encoded).
// Entries that are no objects are skipped.
std::string pairs_text(const json& pairs, const char* separator, bool encode) {
    std::string out;
    for (const json& p : pairs) {
        if (!p.is_object()) continue;
        const std::string name = string_field(p, "name"), value = string_field(p, "value");
        if (!out.empty()) out += separator;
        if (!encode) {
            out += name + "=" + value;
            continue;
        }
        // Encoding keeps a '&', '=' or '+' inside a field from being read as syntax when the form
        // body is split again: the pair "a b", "1&2" becomes a%20b=1%262.
        auto escape = [](const std::string& s) {
            static const char* digits = "0123456789ABCDEF";
            std::string e;
            for (unsigned char c : s) {
                if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
                    e += static_cast<char>(c);
                } else {
                    e += '%';
                    e += digits[c >> 4];
                    e += digits[c & 15];
                }
            }
            return e;
        };
        out += escape(name) + "=" + escape(value);
    }
    return out;
}

// A multipart body rebuilt from postData.params, for archives that give the fields but not the
// text.
std::string multipart_text(const json& params, const std::string& boundary) {
    std::string out;
    for (const json& p : params) {
        if (!p.is_object()) continue;
        out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
               string_field(p, "name") + "\"";
        if (p.contains("fileName")) {
            // The file's content is left empty. The first two line ends close the part's headers
            // and the third is the one that belongs to the next delimiter.
            out += "; filename=\"" + string_field(p, "fileName") + "\"\r\n\r\n\r\n";
        } else {
            out += "\r\n\r\n" + string_field(p, "value") + "\r\n";
        }
    }
    return out + "--" + boundary + "--\r\n";
}

// Builds one request. The method and URL are required; headers, cookies and postData may be
// missing or of the wrong type and then add nothing.
http_request::Request request_of(const json& entry, bool repaired) {
    const auto found = entry.find("request");
    if (found == entry.end() || !found->is_object()) throw ParseError("an entry without a request");
    const json& req = *found;
    http_request::Request r;
    r.source_repaired = repaired;
    r.method = string_field(req, "method");
    r.target = string_field(req, "url");
    if (r.method.empty() || r.target.empty())
        throw ParseError("a request without its method or URL");
    // Needs the target set above; it fills in the path and query.
    http_request::split_target(r);
    bool has_cookie_header = false;
    if (const json* headers = array_field(req, "headers")) {
        for (const json& h : *headers) {
            if (!h.is_object()) continue;
            std::string name = string_field(h, "name");
            // HTTP/2 pseudo-headers repeat the method, path and authority already taken.
            if (name.empty() || name.front() == ':') continue;
            has_cookie_header =
                has_cookie_header || name == "cookie" || name == "Cookie" || name == "COOKIE";
            r.headers.emplace_back(std::move(name), string_field(h, "value"));
        }
    }
    const json* cookies = array_field(req, "cookies");
    // The cookies list repeats what a Cookie header says, so it is used only when no such header
    // was seen; otherwise each cookie would be evaluated twice.
    if (!has_cookie_header && cookies != nullptr && !cookies->empty()) {
        r.headers.emplace_back("Cookie", pairs_text(*cookies, "; ", false));
    }
    const auto post = req.find("postData");
    if (post != req.end() && post->is_object()) {
        std::string mime = string_field(*post, "mimeType");
        if (r.header("content-type").empty() && !mime.empty())
            r.headers.emplace_back("Content-Type", mime);
        // Read again because the line above may have added the header from mimeType. A
        // Content-Type among the recorded headers wins over mimeType.
        const std::string content_type = r.header("content-type");
        const json* params = array_field(*post, "params");
        // The recorded text wins over params, even when it is empty; params serve only to rebuild
        // a body that was not recorded.
        if (post->contains("text")) {
            r.body = string_field(*post, "text");
        } else if (params != nullptr &&
                   content_type.find("multipart/form-data") != std::string::npos) {
            r.body = multipart_text(
                *params, http_request::header_parameter(content_type, "boundary").value_or("x"));
        } else if (params != nullptr) {
            r.body = pairs_text(*params, "&", true);
        }
    }
    return r;
}

}  // namespace

// Tells the formats apart by the first character that is not white space: a request line starts
// with a method, and '{' is not allowed in one.
bool looks_like_har(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // A UTF-8 byte order mark, as some tools write it, comes first.
    if (first != std::string::npos && text.compare(first, 3, "\xEF\xBB\xBF") == 0) {
        const std::size_t next = text.find_first_not_of(" \t\r\n", first + 3);
        return next != std::string::npos && text[next] == '{';
    }
    return first != std::string::npos && text[first] == '{';
}

std::vector<http_request::Request> requests(const std::string& text) {
    // JSON has to be UTF-8; an archive with bad bytes in it is read with them replaced, and its
    // requests say so.
    utf8::Repaired clean = utf8::repair(text);
    std::string_view body = clean.text;
    const std::size_t first = body.find_first_not_of(" \t\r\n");
    // The mark may follow white space, so everything up to its end is cut off before parsing.
    if (first != std::string_view::npos && body.substr(first, 3) == "\xEF\xBB\xBF")
        body.remove_prefix(first + 3);
    json doc;
    try {
        doc = json::parse(body);
    } catch (const json::exception& e) {
        std::string what = e.what();
        // The parser's own prefix ("[json.exception.parse_error.101] parse error at line 1, ...")
        // names its internals; only its description is ours to show.
        if (const std::size_t at = what.find("] "); at != std::string::npos)
            what = what.substr(at + 2);
        throw ParseError("not a HAR file: " + what);
    }
    // Points into doc, which therefore has to stay alive and unchanged until the loop below is
    // done.
    const json* entries = nullptr;
    if (doc.is_object()) {
        const auto log = doc.find("log");
        if (log != doc.end() && log->is_object()) entries = array_field(*log, "entries");
    }
    if (entries == nullptr) throw ParseError("not a HAR file: no log.entries array");
    std::vector<http_request::Request> out;
    for (const json& entry : *entries) {
        try {
            if (!entry.is_object()) throw ParseError("the entry is not an object");
            out.push_back(request_of(entry, clean.repaired));
        } catch (const ParseError& e) {
            // An unusable entry still takes its place in the result, so the request at index n
            // belongs to entry n and numbering stays true to the archive.
            out.emplace_back().unusable = e.what();
        }
    }
    return out;
}

}  // namespace har
