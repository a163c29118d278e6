#include "http_request.hpp"

#include <cctype>

namespace http_request {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Request::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& [n, v] : headers) {
        if (lower(n) == wanted) return v;
    }
    return {};
}

Request parse(const std::string& raw) {
    Request r;
    std::size_t pos = 0;
    auto next_line = [&](std::string& line) {
        if (pos >= raw.size()) return false;
        std::size_t end = raw.find('\n', pos);
        if (end == std::string::npos) end = raw.size();
        line = raw.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = end + 1;
        return true;
    };
    std::string line;
    if (!next_line(line) || line.empty()) throw ParseError("empty request");
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos ||
        line.compare(sp2 + 1, 5, "HTTP/") != 0) {
        throw ParseError("malformed request line: '" + line + "'");
    }
    r.method = line.substr(0, sp1);
    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::size_t q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    bool blank = false;
    while (next_line(line)) {
        if (line.empty()) {
            blank = true;
            break;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            throw ParseError("malformed header line: '" + line + "'");
        }
        r.headers.emplace_back(std::string(trim(std::string_view(line).substr(0, colon))),
                               std::string(trim(std::string_view(line).substr(colon + 1))));
    }
    if (blank && pos < raw.size()) r.body = raw.substr(pos);
    return r;
}

std::string url_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
                   hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t amp = text.find('&', start);
        if (amp == std::string_view::npos) amp = text.size();
        const std::string_view pair = text.substr(start, amp - start);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            out.emplace_back(url_decode(pair.substr(0, eq)),
                             eq == std::string_view::npos ? "" : url_decode(pair.substr(eq + 1)));
        }
        start = amp + 1;
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> cookie_pairs(std::string_view header) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t semi = header.find(';', start);
        if (semi == std::string_view::npos) semi = header.size();
        const std::string_view item = trim(header.substr(start, semi - start));
        if (!item.empty()) {
            const std::size_t eq = item.find('=');
            out.emplace_back(std::string(trim(item.substr(0, eq))),
                             eq == std::string_view::npos ? "" : std::string(item.substr(eq + 1)));
        }
        start = semi + 1;
    }
    return out;
}

namespace {

// A small JSON reader for the tool's own needs: it collects keys and string values with paths.
class JsonWalker {
public:
    explicit JsonWalker(std::string_view s) : s_(s) {}

    std::vector<JsonText> run() {
        value("$", 0);
        skip_ws();
        if (i_ != s_.size()) fail("trailing data");
        return std::move(out_);
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw ParseError("malformed JSON body at byte " + std::to_string(i_) + ": " + what);
    }
    void skip_ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    void expect(char c) {
        skip_ws();
        if (i_ >= s_.size() || s_[i_] != c) fail(std::string("expected '") + c + "'");
        ++i_;
    }
    static void append_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    unsigned hex4() {
        if (i_ + 4 > s_.size()) fail("short \\u escape");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = hex(s_[i_++]);
            if (h < 0) fail("bad \\u escape");
            v = v * 16 + static_cast<unsigned>(h);
        }
        return v;
    }
    std::string string() {
        expect('"');
        std::string out;
        while (true) {
            if (i_ >= s_.size()) fail("unterminated string");
            const char c = s_[i_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) fail("unterminated escape");
            const char e = s_[i_++];
            switch (e) {
                case '"': case '\\': case '/': out += e; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp = hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && i_ + 1 < s_.size() && s_[i_] == '\\' &&
                        s_[i_ + 1] == 'u') {
                        i_ += 2;
                        const unsigned low = hex4();
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: fail("bad escape");
            }
        }
    }
    void value(const std::string& path, int depth) {
        if (depth > 512) fail("nested too deeply");
        skip_ws();
        if (i_ >= s_.size()) fail("unexpected end");
        const char c = s_[i_];
        if (c == '"') {
            out_.push_back({false, path, string()});
        } else if (c == '{') {
            ++i_;
            skip_ws();
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return;
            }
            while (true) {
                const std::string key = string();
                out_.push_back({true, path, key});
                expect(':');
                value(path + "." + key, depth + 1);
                skip_ws();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                expect('}');
                return;
            }
        } else if (c == '[') {
            ++i_;
            skip_ws();
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                return;
            }
            for (std::size_t k = 0;; ++k) {
                value(path + "[" + std::to_string(k) + "]", depth + 1);
                skip_ws();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                expect(']');
                return;
            }
        } else {
            const std::size_t start = i_;
            while (i_ < s_.size() && std::string_view("{}[],: \t\r\n").find(s_[i_]) == std::string_view::npos) ++i_;
            const std::string_view word = s_.substr(start, i_ - start);
            if (word.empty()) fail("unexpected character");
            if (word != "true" && word != "false" && word != "null" &&
                word.find_first_not_of("0123456789+-.eE") != std::string_view::npos) {
                fail("bad literal '" + std::string(word) + "'");
            }
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::vector<JsonText> out_;
};

}  // namespace

std::vector<JsonText> json_texts(std::string_view json) { return JsonWalker(json).run(); }

}  // namespace http_request
