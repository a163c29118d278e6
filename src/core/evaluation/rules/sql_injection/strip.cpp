#include "core/evaluation/rules/sql_injection/strip.hpp"

#include <cstddef>
#include <optional>
#include <utility>

namespace vorelin::evaluation::rules::sql_injection::strip {
namespace {

// Cuts out "/* ... */" comments, each replaced by one space. Comments nest ("/*" inside one
// raises the depth, a "*/" at depth > 0 only lowers it). The removal is abandoned, leaving the
// window as it was (nothing returned), when a comment closes that does not start after the text
// already handled: one at the very start of the window, or a second close within one scan
// ("a/*x*//").
std::optional<std::string> remove_comments(std::string_view w) {
    const std::size_t n = w.size();
    std::string out;
    std::size_t last = 0;  // window bytes before this offset are copied or removed
    int depth = 0;         // kept across the whole window
    bool removed = false;
    enum class Memory { None, Star, Slash };

    // Occurrences of the opener, left to right, without overlap.
    for (std::size_t s = w.find("/*"); s != std::string_view::npos; s = w.find("/*", s + 2)) {
        if (s < last || s + 2 >= n) continue;  // already removed, or nothing follows it
        Memory memory = Memory::None;
        for (std::size_t j = s + 2; j < n; ++j) {
            const auto b = static_cast<unsigned char>(w[j]);
            if (b >= 0x80) continue;  // bytes of non-ASCII characters change nothing
            switch (memory) {
                case Memory::Slash:
                    if (b == '*') ++depth;
                    memory = Memory::None;
                    break;
                case Memory::Star:
                    if (b != '/') {
                        memory = Memory::None;
                    } else if (depth > 0) {
                        --depth;
                        memory = Memory::None;
                    } else {
                        if (s <= last) return std::nullopt;
                        out.append(w.substr(last, s - last));
                        out.push_back(' ');
                        last = j + 1;
                        removed = true;
                        // memory stays Star: a "/" right after the close closes again and
                        // abandons the removal.
                    }
                    break;
                case Memory::None:
                    memory = b == '*' ? Memory::Star : b == '/' ? Memory::Slash : Memory::None;
                    break;
            }
        }
    }
    if (!removed) return std::nullopt;
    out.append(w.substr(last));
    return out;
}

bool is_separator(char c) {
    return c >= '\x1c' && c <= '\x1f';
}

// Every run of U+001C to U+001F becomes one space.
std::string replace_separators(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (!is_separator(text[i])) {
            out.push_back(text[i++]);
            continue;
        }
        out.push_back(' ');
        while (i < text.size() && is_separator(text[i])) ++i;
    }
    return out;
}

}  // namespace

std::string_view strip(std::string_view window, std::string& buffer) {
    std::optional<std::string> removed;
    // Only a window holding the opener can lose a comment.
    if (window.find("/*") != std::string_view::npos) removed = remove_comments(window);
    const std::string_view text = removed ? std::string_view(*removed) : window;
    const bool has_separator =
        text.find_first_of(std::string_view("\x1c\x1d\x1e\x1f", 4)) != std::string_view::npos;
    if (has_separator) {
        buffer = replace_separators(text);
        return buffer;
    }
    if (!removed) return window;
    buffer = std::move(*removed);
    return buffer;
}

}  // namespace vorelin::evaluation::rules::sql_injection::strip
