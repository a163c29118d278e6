#include "platform/literal_sets.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/ascii.hpp"

namespace vorelin::platform::literal_sets {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

unsigned char fold(unsigned char b) {
    return ascii::to_lower(b);
}

}  // namespace

template <std::size_t Words>
BasicLiteralSets<Words>::BasicLiteralSets(std::span<const std::vector<std::string>> sets)
    : sets_(sets.size()) {
    if (sets.size() > MAX_SETS) throw std::length_error("literal_sets: too many sets");

    // Byte classes: one per distinct folded byte of the texts (a letter shares the class of its
    // other case), class 0 for every other byte.
    std::uint32_t classes = 1;
    for (const auto& set : sets) {
        for (const auto& t : set) {
            for (unsigned char b : t) {
                const unsigned char f = fold(b);
                if (byte_class_[f] == 0) byte_class_[f] = static_cast<std::uint8_t>(classes++);
            }
        }
    }
    for (unsigned b = 'A'; b <= 'Z'; ++b) byte_class_[b] = byte_class_[b + 32];
    stride_ = classes;

    // The trie, state 0 the root, its children kept as lists (most states have one or two);
    // the dense rows are written once, at the end, in the final numbering.
    std::vector<std::uint32_t> first_child(1, kNone);
    std::vector<std::uint32_t> next_sibling(1, kNone);
    std::vector<std::uint32_t> edge_class(1, 0);  // the class of the byte leading into a state
    std::vector<Bits> out(1, Bits{});
    const auto child = [&](std::uint32_t state, std::uint32_t cls) {
        for (std::uint32_t c = first_child[state]; c != kNone; c = next_sibling[c]) {
            if (edge_class[c] == cls) return c;
        }
        return kNone;
    };
    const auto add = [](Bits& to, const Bits& from) {
        for (std::size_t w = 0; w < Words; ++w) to[w] |= from[w];
    };
    const auto is_empty = [](const Bits& bits) {
        for (std::uint64_t w : bits) {
            if (w != 0) return false;
        }
        return true;
    };
    for (std::size_t i = 0; i < sets.size(); ++i) {
        Bits bit{};
        bit[i / 64] = std::uint64_t{1} << (i % 64);
        for (const auto& t : sets[i]) {
            add(all_, bit);
            if (t.empty()) {
                add(empty_, bit);
                continue;
            }
            std::uint32_t state = 0;
            for (unsigned char b : t) {
                const std::uint32_t cls = byte_class_[b];
                std::uint32_t to = child(state, cls);
                if (to == kNone) {
                    to = static_cast<std::uint32_t>(out.size());
                    out.push_back(Bits{});
                    first_child.push_back(kNone);
                    edge_class.push_back(cls);
                    next_sibling.push_back(first_child[state]);
                    first_child[state] = to;
                }
                state = to;
            }
            add(out[state], bit);
        }
    }
    if (out.size() * stride_ > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("literal_sets: too many texts");
    }

    // Failure links in breadth-first order: a state also reports what its longest proper
    // suffix in the trie reports (settled before it, being shallower), and missing transitions
    // follow the failure link.
    std::vector<std::uint32_t> fail(out.size(), 0);
    const auto goes_to = [&](std::uint32_t state, std::uint32_t cls) {
        for (;;) {
            const std::uint32_t to = child(state, cls);
            if (to != kNone) return to;
            if (state == 0) return std::uint32_t{0};
            state = fail[state];
        }
    };
    std::vector<std::uint32_t> order;
    order.reserve(out.size());
    for (std::uint32_t c = first_child[0]; c != kNone; c = next_sibling[c]) order.push_back(c);
    for (std::size_t next = 0; next < order.size(); ++next) {
        const std::uint32_t s = order[next];
        for (std::uint32_t c = first_child[s]; c != kNone; c = next_sibling[c]) {
            fail[c] = goes_to(fail[s], edge_class[c]);
            add(out[c], out[fail[c]]);
            order.push_back(c);
        }
    }

    // Renumber: the states that report something first, so that one comparison tells the search
    // that there is something to look at; ids premultiplied by the stride.
    const std::size_t states = out.size();
    std::vector<std::uint32_t> renumbered(states);
    std::uint32_t n = 0;
    for (std::size_t s = 0; s < states; ++s) {
        if (!is_empty(out[s])) renumbered[s] = n++;
    }
    reporting_ = n * stride_;
    for (std::size_t s = 0; s < states; ++s) {
        if (is_empty(out[s])) renumbered[s] = n++;
    }
    out_.assign(states, Bits{});
    for (std::size_t s = 0; s < states; ++s) out_[renumbered[s]] = out[s];

    // The rows, breadth first so that a failure state's row is complete before it is copied
    // into the rows of the states failing to it.
    next_.assign(states * stride_, 0);
    const auto row = [&](std::uint32_t s) {
        return next_.data() + std::size_t{renumbered[s]} * stride_;
    };
    const auto put_children = [&](std::uint32_t s) {
        std::uint32_t* r = row(s);
        for (std::uint32_t c = first_child[s]; c != kNone; c = next_sibling[c]) {
            r[edge_class[c]] = renumbered[c] * stride_;
        }
    };
    std::fill_n(row(0), stride_, renumbered[0] * stride_);
    put_children(0);
    for (const std::uint32_t s : order) {
        std::memcpy(row(s), row(fail[s]), stride_ * sizeof(std::uint32_t));
        put_children(s);
    }
    root_ = renumbered[0] * stride_;
}

template <std::size_t Words>
typename BasicLiteralSets<Words>::Bits BasicLiteralSets<Words>::occurring_sets(
    std::string_view text) const {
    Bits found = empty_;
    if (found == all_) return found;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    const std::uint32_t* next = next_.data();
    const std::size_t reporting = reporting_;
    std::size_t state = root_;  // word-sized: the sums need no zero extension
    const auto step = [&](unsigned char b) {
        state = next[state + byte_class_[b]];
        if (state < reporting) {
            const Bits& reported = out_[state / stride_];
            for (std::size_t w = 0; w < Words; ++w) found[w] |= reported[w];
        }
    };
    // Whether every set has been found is asked once per block, not at every report: the test
    // costs as much as a step, and an input rarely holds every set.
    constexpr std::ptrdiff_t BLOCK = 64;
    while (end - p >= BLOCK) {
        for (const unsigned char* stop = p + BLOCK; p != stop; p += 4) {
            step(p[0]);
            step(p[1]);
            step(p[2]);
            step(p[3]);
        }
        if (found == all_) return found;
    }
    if ((end - p) & 1) step(*p++);
    for (; p != end; p += 2) {
        step(p[0]);
        step(p[1]);
    }
    return found;
}

std::optional<ShortTexts> ShortTexts::of(std::span<const std::string> texts) {
    if (texts.size() > MAX_TEXTS) return std::nullopt;
    ShortTexts screen;
    for (const std::string& t : texts) {
        if (t.size() < 2 || t.size() > 3) return std::nullopt;
        for (const char c : t) {
            if (static_cast<unsigned char>(c) >= 128) return std::nullopt;
        }
        const std::size_t i = screen.count_++;
        screen.lengths_[i] = static_cast<std::uint8_t>(t.size());
        for (std::size_t k = 0; k < 3; ++k) {
            const auto b = static_cast<unsigned char>(t[std::min(k, t.size() - 1)] | 0x20);
            std::memset(screen.splat_[i][k], b, 16);
        }
    }
    return screen;
}

// Bit j set when a text may begin at p[j], j < 16; reads p[0] to p[17].
std::uint32_t ShortTexts::block(const unsigned char* p) const {
#if defined(__SSE2__)
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const auto at = [&](int k) {
        return _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), case_bit);
    };
    const __m128i b0 = at(0);
    const __m128i b1 = at(1);
    const __m128i b2 = at(2);
    __m128i found = _mm_setzero_si128();
    for (std::size_t i = 0; i < count_; ++i) {
        const auto& s = splat_[i];
        const auto splat = [&](int k) {
            return _mm_load_si128(reinterpret_cast<const __m128i*>(s[k]));
        };
        __m128i here = _mm_and_si128(_mm_cmpeq_epi8(b0, splat(0)), _mm_cmpeq_epi8(b1, splat(1)));
        if (lengths_[i] == 3) here = _mm_and_si128(here, _mm_cmpeq_epi8(b2, splat(2)));
        found = _mm_or_si128(found, here);
    }
    return static_cast<std::uint32_t>(_mm_movemask_epi8(found));
#else
    std::uint32_t found = 0;
    for (int j = 0; j < 16; ++j) {
        for (std::size_t i = 0; i < count_; ++i) {
            const auto& s = splat_[i];
            if ((p[j] | 0x20) == s[0][0] && (p[j + 1] | 0x20) == s[1][0] &&
                (lengths_[i] == 2 || (p[j + 2] | 0x20) == s[2][0])) {
                found |= std::uint32_t{1} << j;
            }
        }
    }
    return found;
#endif
}

bool ShortTexts::may_occur_in(std::string_view text) const {
    const std::size_t n = text.size();
    if (count_ == 0 || n < 2) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    // Blocks of sixteen starting positions while the eighteen bytes they read are the text's.
    std::size_t i = 0;
    for (; i + 18 <= n; i += 16) {
        if (block(p + i) != 0) return true;
    }
    // The last two to seventeen bytes, from a zero-padded copy: the positions before the last
    // byte can begin a text (a three-byte one at the last but one reads a zero).
    unsigned char rest[32] = {};
    std::memcpy(rest, p + i, n - i);
    const std::uint32_t starts = (std::uint32_t{1} << (n - i - 1)) - 1;
    return (block(rest) & starts) != 0;
}

template class BasicLiteralSets<1>;
template class BasicLiteralSets<4>;

}  // namespace vorelin::platform::literal_sets
