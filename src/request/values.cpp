#include "request/values.hpp"

#include <algorithm>
#include <cstring>

#include "platform/ascii.hpp"
#include "platform/utf8.hpp"

namespace vorelin::request {

namespace {
// Blocks double from a few kilobytes: most requests are small, and one large first block would
// cost more to allocate than reading them.
constexpr std::size_t FIRST_BLOCK_BYTES = 2 * 1024;
constexpr std::size_t BLOCK_BYTES = 64 * 1024;
}  // namespace

char* Arena::room(std::size_t n) {
    if (blocks_.empty() || size_ - used_ < n) {
        size_ = std::max(n, std::min(BLOCK_BYTES, std::max(FIRST_BLOCK_BYTES, 2 * size_)));
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size_));
        used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    used_ += n;
    return at;
}

std::string_view Arena::keep(std::string_view bytes) {
    if (bytes.empty()) return {};
    char* at = room(bytes.size() + 1);
    std::memcpy(at, bytes.data(), bytes.size());
    at[bytes.size()] = '\0';
    return {at, bytes.size()};
}

std::string_view Arena::keep(std::initializer_list<std::string_view> pieces) {
    std::size_t n = 0;
    for (std::string_view p : pieces) n += p.size();
    if (n == 0) return {};
    char* at = room(n + 1);
    char* w = at;
    for (std::string_view p : pieces) {
        if (!p.empty()) std::memcpy(w, p.data(), p.size());
        w += p.size();
    }
    *w = '\0';
    return {at, n};
}

namespace values {

Collector::Collector(Reading& out, const Limits& limits, std::span<const std::string_view> excluded)
    : out_(out), limits_(limits), excluded_(excluded) {}

bool Collector::excluded(std::string_view name) const {
    return std::find(excluded_.begin(), excluded_.end(), name) != excluded_.end();
}

bool Collector::excluded_header(std::string_view name) const {
    return std::any_of(excluded_.begin(), excluded_.end(), [&](std::string_view e) {
        return platform::ascii::same_ignoring_case(e, name);
    });
}

void Collector::ambiguous(std::string_view reason) {
    auto& list = out_.ambiguities;
    if (std::find(list.begin(), list.end(), reason) == list.end()) list.emplace_back(reason);
}

std::string_view Collector::keep_utf8(std::string_view bytes, bool& repaired) {
    if (platform::utf8::is_ascii(bytes) || platform::utf8::is_valid(bytes)) {
        return out_.arena.keep(bytes);
    }
    repaired = true;
    return out_.arena.keep(platform::utf8::repair(bytes).text);
}

std::string_view Collector::label_of(std::initializer_list<std::string_view> pieces, bool& repaired,
                                     bool known_utf8) {
    std::size_t n = 0;
    bool ascii = true;
    for (std::string_view p : pieces) {
        n += p.size();
        ascii = ascii && (known_utf8 || platform::utf8::is_ascii(p));
    }
    label_bytes_ += n;
    const bool shorten = label_bytes_ > limits_.label_bytes && n > SHORT_LABEL_BYTES;
    if (!shorten && (ascii || known_utf8)) return out_.arena.keep(pieces);
    scratch_.clear();
    for (std::string_view p : pieces) scratch_.append(p);
    if (shorten) {
        // A label is a path into the request: past the budget (deep documents with long keys
        // make labels quadratic in the body) its beginning still says where the value is.
        std::size_t cut = SHORT_LABEL_BYTES;
        while (cut > 0 && !platform::utf8::is_char_boundary(scratch_, cut)) --cut;
        scratch_.resize(cut);
        scratch_.append("\xE2\x80\xA6");
        hit(LABELS_LIMIT);
    }
    return keep_utf8(scratch_, repaired);
}

void Collector::add(Kind kind, std::string_view bytes,
                    std::initializer_list<std::string_view> label, bool repaired,
                    std::string_view header_name) {
    keep(kind, bytes, label, repaired, header_name, false);
}

void Collector::add_utf8(Kind kind, std::string_view text,
                         std::initializer_list<std::string_view> label, bool repaired) {
    keep(kind, text, label, repaired, {}, true);
}

void Collector::keep(Kind kind, std::string_view bytes,
                     std::initializer_list<std::string_view> label, bool repaired,
                     std::string_view header_name, bool known_utf8) {
    if (bytes.empty()) return;
    if (full()) {
        hit(VALUES_LIMIT);
        return;
    }
    Value v{kind, repaired, {}, {}, {}};
    v.text = known_utf8 ? out_.arena.keep(bytes) : keep_utf8(bytes, v.repaired);
    bool label_repaired = false;
    v.label = label_of(label, label_repaired, known_utf8);
    if (!header_name.empty()) {
        // A header's label ends with its name, as received and repaired the same way: the name
        // is read from there unless the label was shortened.
        bool name_repaired = false;
        if (v.label.size() >= header_name.size() && !label_repaired &&
            v.label.ends_with(header_name)) {
            v.header_name = v.label.substr(v.label.size() - header_name.size());
        } else {
            v.header_name = keep_utf8(header_name, name_repaired);
        }
        label_repaired = label_repaired || name_repaired;
    }
    v.repaired = v.repaired || label_repaired;
    out_.repaired = out_.repaired || v.repaired;
    out_.values.push_back(v);
}

}  // namespace values
}  // namespace vorelin::request
