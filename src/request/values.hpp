// The one place where a reading's values are made: repaired into UTF-8, labelled, counted against
// the limits and kept in the reading's arena. Every reader of a request part adds through it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "request/reading.hpp"

namespace vorelin::request::values {

// Labels past the label budget keep this many bytes of their beginning, then "…".
inline constexpr std::size_t SHORT_LABEL_BYTES = 64;

class Collector {
public:
    Collector(Reading& out, const Limits& limits, std::span<const std::string_view> excluded);

    // Names whose values the host asked not to evaluate: exact for parameters, cookies, fields and
    // JSON keys; ASCII case ignored for headers.
    bool excluded(std::string_view name) const;
    bool excluded_header(std::string_view name) const;

    // Keeps one value, labelled `head` `name` `tail` (head and tail are static texts of the
    // reader's own). An empty text is not a value (no rule finds anything in it). Past the values
    // limit nothing is kept and the limit is reported.
    void add(Kind kind, std::string_view bytes, std::string_view head, std::string_view name = {},
             std::string_view tail = {}, bool repaired = false);
    // A header's value, named by the header.
    void add_header(std::string_view name, std::string_view value);
    // A text and a name known to be UTF-8 already (a JSON document's, after its transcoding); the
    // text is kept as a view when it lies in `owner`, which the reading owns.
    void add_utf8(Kind kind, std::string_view text, std::string_view head, std::string_view name,
                  bool repaired, std::string_view owner);

    bool full() const { return out_.values.size() >= limits_.values; }
    void ambiguous(std::string_view reason);
    void hit(LimitHit limit) { out_.limits_hit |= limit; }
    const Limits& limits() const { return limits_; }
    Reading& reading() { return out_; }

private:
    // The bytes as valid UTF-8 in the arena; `repaired` is set when they were not.
    std::string_view keep_utf8(std::string_view bytes, bool& repaired);
    // The name piece of a label, counted against the budget and shortened past it.
    std::string_view label_name(std::string_view head, std::string_view name, std::string_view tail,
                                bool& repaired, bool known_utf8);
    bool admit();

    Reading& out_;
    const Limits& limits_;
    std::span<const std::string_view> excluded_;
    std::uint64_t label_bytes_ = 0;
};

}  // namespace vorelin::request::values
