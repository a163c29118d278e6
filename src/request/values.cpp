/*
 * Stores request texts and their labels in a reading so that they outlast the buffers they came
 * from. The add functions drop empty texts, then check the value limit, then keep the text and the
 * label's name, repairing bytes that are not UTF-8, and push the value last. Kept bytes go into
 * the arena, whose filled blocks stay allocated, so views handed out earlier remain valid as it
 * grows. Repairs, limits hit and ambiguities are recorded in the same reading.
 */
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

// Callers count the closing NUL in `n`. When the current block lacks room its tail is abandoned
// and a new block is made: after the inline 1024 bytes come 2048, 4096 and so on up to 65536,
// while a larger `n` gets a block of exactly its size.
char* Arena::room(std::size_t n) {
    if (size_ - used_ < n) {
        size_ = std::max(n, std::min(BLOCK_BYTES, std::max(FIRST_BLOCK_BYTES, 2 * size_)));
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size_));
        block_ = blocks_.back().get();
        used_ = 0;
    }
    char* at = block_ + used_;
    used_ += n;
    return at;
}

std::string_view Arena::keep(std::string_view bytes) {
    // An empty text takes no room and comes back as a view with a null data pointer, not as an
    // empty C string.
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
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!p.empty()) std::memcpy(w, p.data(), p.size());
        w += p.size();
    }
    *w = '\0';
    return {at, n};
}

std::string Label::joined() const {
    std::string out;
    out.reserve(size());
    out.append(head).append(name).append(tail);
    return out;
}

namespace values {

Collector::Collector(Reading& out, const Limits& limits, std::span<const std::string_view> excluded)
    : out_(out), limits_(limits), excluded_(excluded) {}

bool Collector::excluded(std::string_view name) const {
    return std::find(excluded_.begin(), excluded_.end(), name) != excluded_.end();
}

// Header names match whatever their case, unlike the exact match in `excluded`.
bool Collector::excluded_header(std::string_view name) const {
    return std::any_of(excluded_.begin(), excluded_.end(), [&](std::string_view e) {
        return platform::ascii::same_ignoring_case(e, name);
    });
}

void Collector::ambiguous(std::string_view reason) {
    auto& list = out_.ambiguities;
    if (std::find(list.begin(), list.end(), reason) == list.end()) list.emplace_back(reason);
}

// `repaired` is only ever set, never cleared, so one flag can gather the outcome for a text and
// its label.
std::string_view Collector::keep_utf8(std::string_view bytes, bool& repaired) {
    if (platform::utf8::is_ascii(bytes) || platform::utf8::is_valid(bytes)) {
        return out_.arena.keep(bytes);
    }
    repaired = true;
    return out_.arena.keep(platform::utf8::repair(bytes).text);
}

std::string_view Collector::label_name(std::string_view head, std::string_view name,
                                       std::string_view tail, bool& repaired, bool known_utf8) {
    const std::size_t n = head.size() + name.size() + tail.size();
    // The full length is counted even when the label is then shortened, so once the budget is
    // passed it stays passed; short labels are still kept whole.
    label_bytes_ += n;
    if (label_bytes_ > limits_.label_bytes && n > SHORT_LABEL_BYTES &&
        name.size() > SHORT_LABEL_BYTES) {
        // A label is a path into the request: past the budget (deep documents with long keys
        // make labels quadratic in the body) its beginning still says where the value is.
        std::size_t cut = SHORT_LABEL_BYTES;
        while (cut > 0 && !platform::utf8::is_char_boundary(name, cut)) --cut;
        hit(LABELS_LIMIT);
        std::string shortened(name.substr(0, cut));
        shortened += "\xE2\x80\xA6";
        return keep_utf8(shortened, repaired);
    }
    if (known_utf8) return out_.arena.keep(name);
    return keep_utf8(name, repaired);
}

bool Collector::admit() {
    if (!full()) return true;
    hit(VALUES_LIMIT);
    return false;
}

void Collector::add(Kind kind, std::string_view bytes, std::string_view head, std::string_view name,
                    std::string_view tail, bool repaired) {
    // Emptiness is tested first, so an empty text arriving when the reading is full does not
    // report VALUES_LIMIT.
    if (bytes.empty() || !admit()) return;
    // `head` and `tail` are stored as views without a copy, so they must outlive the reading;
    // string literals do.
    Value v{kind, repaired, {}, {head, {}, tail}};
    v.text = keep_utf8(bytes, v.repaired);
    v.label.name = label_name(head, name, tail, v.repaired, false);
    out_.repaired = out_.repaired || v.repaired;
    out_.values.push_back(v);
}

void Collector::add_header(std::string_view name, std::string_view value) {
    if (value.empty() || !admit()) return;
    Value v{Kind::HeaderValue, false, {}, {"header ", {}, {}}};
    v.text = keep_utf8(value, v.repaired);
    // The rules judge a header by its name, so a header's label keeps the name whole (it counts
    // against the budget all the same; a header name is short).
    label_bytes_ += 7 + name.size();
    v.label.name = keep_utf8(name, v.repaired);
    out_.repaired = out_.repaired || v.repaired;
    out_.values.push_back(v);
}

void Collector::add_utf8(Kind kind, std::string_view text, std::string_view head,
                         std::string_view name, bool repaired, std::string_view owner) {
    if (text.empty() || !admit()) return;
    Value v{kind, repaired, {}, {head, {}, {}}};
    // A text lying within `owner` is kept as a view, so `owner` must live, unmoved and unchanged,
    // as long as the reading; any other text, such as an unescaped string built elsewhere, is
    // copied.
    const bool inside = !owner.empty() && text.data() >= owner.data() &&
                        text.data() + text.size() <= owner.data() + owner.size();
    v.text = inside ? text : out_.arena.keep(text);
    v.label.name = label_name(head, name, {}, v.repaired, true);
    out_.repaired = out_.repaired || v.repaired;
    out_.values.push_back(v);
}

}  // namespace values
}  // namespace vorelin::request
