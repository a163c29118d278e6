/*
 * Splits a cookie header into items, and a single value into the different texts an application
 * could see for it. items() copies nothing: its names and values are views that last only as long
 * as the header's buffer. readings() builds strings of its own and drops repeats. Its two
 * decodings both start from the value as sent, so percent escapes are not looked for in what
 * unescape() produced.
 */
#include "request/cookies.hpp"

#include <algorithm>

#include "platform/ascii.hpp"
#include "request/form.hpp"

namespace vorelin::request::cookies {
namespace {

using platform::ascii::trim_ows;

// The length check keeps a lone '"' from serving as both its opening and its closing quote.
bool quoted(std::string_view v) {
    return v.size() >= 2 && v.front() == '"' && v.back() == '"';
}

// The inside of a quoted value with "\ooo" (three octal digits) as that byte and "\c" as c, as
// Python's cookie reader undoes them.
std::string unescape(std::string_view inner) {
    std::string out;
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] != '\\' || i + 1 == inner.size()) {
            out.push_back(inner[i]);
            continue;
        }
        const auto octal = [&](std::size_t k) {
            return k < inner.size() && inner[k] >= '0' && inner[k] <= '7';
        };
        // A first digit up to 3 keeps the result in one byte: "\303" gives 3*64 + 0*8 + 3 = 195,
        // while "\400" only loses its backslash.
        if (octal(i + 1) && octal(i + 2) && octal(i + 3) && inner[i + 1] <= '3') {
            out.push_back(static_cast<char>((inner[i + 1] - '0') * 64 + (inner[i + 2] - '0') * 8 +
                                            (inner[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(inner[++i]);
        }
    }
    return out;
}

}  // namespace

std::vector<Item> items(std::string_view header) {
    std::vector<Item> out;
    while (true) {
        const std::size_t semi = header.find(';');
        const std::string_view item = trim_ows(header.substr(0, semi));
        if (!item.empty()) {
            const std::size_t eq = item.find('=');
            if (eq == std::string_view::npos) {
                out.push_back({item, {}, false});
            } else {
                out.push_back({trim_ows(item.substr(0, eq)), trim_ows(item.substr(eq + 1)), true});
            }
        }
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return out;
}

std::vector<ValueReading> readings(std::string_view value) {
    std::vector<ValueReading> out;
    const auto add = [&](std::string text, std::string_view suffix) {
        if (std::none_of(out.begin(), out.end(), [&](const auto& r) { return r.text == text; })) {
            out.push_back({std::move(text), suffix});
        }
    };
    add(std::string(value), "");
    std::string_view bare = value;
    if (quoted(value)) {
        bare = value.substr(1, value.size() - 2);
        add(unescape(bare), " (unquoted)");
    }
    // '+' stays as it is here. The value "a%20b" in quotes yields three readings: as sent, a%20b
    // and a b.
    if (form::has_escapes(bare, false)) add(form::percent_decode(bare, false), " (decoded)");
    return out;
}

}  // namespace vorelin::request::cookies
