#include "core/evaluation/rules/path_traversal/semantic_file_security_bypass.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/agent_config/logging.hpp"
#include "platform/ascii.hpp"
#include "platform/unicode.hpp"
#include "platform/utf8.hpp"

namespace vorelin::evaluation::rules::path_traversal::semantic_file_security_bypass {

namespace {

// Alternate data streams let "name.php::$DATA" open "name.php" past a check on the extension.
constexpr std::string_view kStreamSuffixes[] = {"::$DATA", "::$Index"};

constexpr std::string_view kSensitiveNames[] = {
    "/proc/self", "etc/passwd",  "etc/shadow", "etc/hosts",
    "etc/groups", "etc/gshadow", "ntuser.dat",
};

// Windows system files. Normalisation writes every separator as "/", and Windows paths ignore
// letter case, so these are compared with "/" separators and ASCII case folded.
constexpr std::string_view kWindowsNames[] = {
    "/windows/win.ini",
    "/windows/system32/",
    "/windows/repair/",
};

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

// `needle` is lower case.
bool contains_ignoring_ascii_case(std::string_view text, std::string_view needle) {
    const auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                                [](char t, char n) { return platform::ascii::to_lower(t) == n; });
    return it != text.end();
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The normalised output as pieces of an append-only buffer, so that dropping a component is O(1)
// whatever follows it. `head` is the text before the first separator; each segment starts with
// the separator it records. Appends always extend the last piece, which always ends at the end
// of the buffer.
class Output {
public:
    bool empty() const { return head_.empty() && segments_.empty(); }
    std::size_t separator_count() const { return segments_.size(); }
    // Exactly one character: a lone separator (a non-empty head is at least one character and
    // comes before the separator).
    bool is_single_separator() const {
        return head_.empty() && segments_.size() == 1 && segments_[0].size() == 1;
    }
    bool ends_with_separator() const { return !segments_.empty() && segments_.back().size() == 1; }

    void append(char c) {
        buffer_.push_back(c);
        ++last().end;
    }
    void append_separator() {
        buffer_.push_back('/');
        segments_.push_back(Piece{buffer_.size() - 1, buffer_.size()});
    }
    // Drops the text from the start through the only separator.
    void drop_through_first_separator() {
        head_ = Piece{segments_[0].begin + 1, segments_[0].end};
        segments_.clear();
    }
    // Drops the last component with its leading separator: from the second-to-last separator up
    // to, not including, the last one.
    void drop_last_component() { segments_.erase(segments_.end() - 2); }

    std::string str() const {
        std::string out;
        out.reserve(buffer_.size());
        out.append(buffer_, head_.begin, head_.size());
        for (const Piece& s : segments_) out.append(buffer_, s.begin, s.size());
        return out;
    }

private:
    struct Piece {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::size_t size() const { return end - begin; }
        bool empty() const { return begin == end; }
    };
    Piece& last() { return segments_.empty() ? head_ : segments_.back(); }

    std::string buffer_;
    Piece head_;
    std::vector<Piece> segments_;
};

// Removes trailing ".", "/", backslash and white space.
void trim_end(std::string& text) {
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && !platform::utf8::is_char_boundary(text, start)) --start;
        std::size_t len = 0;
        const char32_t c = platform::utf8::decode_at(text, start, len);
        if (c != U'.' && c != U'/' && c != U'\\' && !platform::unicode::is_white_space(c)) break;
        text.erase(start);
    }
}

}  // namespace

std::optional<std::string> normalize_path(std::string_view path) {
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t len = 0;
        if (!platform::unicode::is_white_space(platform::utf8::decode_at(path, pos, len))) break;
        pos += len;
    }

    Output out;
    std::size_t dots = 0;  // dots held back until the next character says what they are
    // The last character appended. Only compared with ASCII, so the bytes of a multi-byte
    // character stand for it just as well as the whole character would.
    char prev = path.empty() ? '\0' : path[0];
    for (; pos < path.size(); ++pos) {
        const char c = path[pos];
        if (c == '.') {
            if (out.empty() || is_separator(prev) || prev == '.') {
                ++dots;
            } else {
                out.append('.');
                prev = '.';
            }
        } else if (is_separator(c)) {
            if (dots >= 2) {
                // A parent step ("..", or more dots, which count the same).
                if (out.separator_count() == 0) return std::nullopt;
                if (out.separator_count() == 1) {
                    if (out.is_single_separator()) return std::nullopt;
                    out.drop_through_first_separator();
                } else {
                    out.drop_last_component();
                }
            } else if (dots == 0 && !out.ends_with_separator()) {
                out.append_separator();
                prev = '/';
            }
            // dots == 1 is a "./" step and a repeated separator is folded: nothing appended.
            dots = 0;
        } else {
            for (; dots > 0; --dots) out.append('.');
            out.append(c);
            prev = c;
        }
    }
    // Dots still held back at the end are dropped.

    std::string normalized = out.str();
    trim_end(normalized);
    return normalized;
}

namespace {

bool names_sensitive_file(std::string_view normalized) {
    for (std::string_view name : kSensitiveNames) {
        if (contains(normalized, name)) return true;
    }
    for (std::string_view name : kWindowsNames) {
        if (contains_ignoring_ascii_case(normalized, name)) return true;
    }
    return false;
}

bool judge(std::string_view path, bool is_custom_code) {
    for (std::string_view suffix : kStreamSuffixes) {
        if (contains(path, suffix)) return true;
    }
    if (!is_custom_code) return false;
    const auto normalized = normalize_path(path);
    return normalized && names_sensitive_file(*normalized);
}

}  // namespace

bool is_dangerous_path(std::string_view path, bool is_custom_code) {
    if (path.empty()) return false;
    const bool dangerous = judge(path, is_custom_code);
    if (dangerous) {
        LOG_DEBUG(TARGET, "is_dangerous_path - result: true. is_custom_code: {}. path: {}",
                  is_custom_code, agent_config::logging::cut_input(path));
    } else {
        LOG_TRACE(TARGET, "is_dangerous_path - result: false. is_custom_code: {}. path: {}",
                  is_custom_code, agent_config::logging::cut_input(path));
    }
    return dangerous;
}

}  // namespace vorelin::evaluation::rules::path_traversal::semantic_file_security_bypass
