// Keyed hashes for tables filled with request data, under a key drawn once per process from the
// system's random source. Without the key nobody can compute offline a set of texts that share a
// slot, so a request cannot turn a table's expected constant-time lookups into a scan.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace vorelin::platform::keyed_hash {

struct Key {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// This process's key, drawn on first use.
const Key& process_key();

namespace detail {

// The two halves of the 128-bit product, folded.
inline std::uint64_t mum(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

inline std::uint64_t load8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline std::uint64_t load4(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace detail

// The table hash: multiply-fold rounds over 16 bytes at a time, every input word mixed with a
// key word, the length in the seed. A handful of instructions for the short texts of request
// bodies; the tables that use it also bound their probe sequences, so even a sender who learnt
// the key could not make a lookup cost more than a few comparisons.
inline std::uint64_t hash(std::string_view bytes, const Key& key) {
    using detail::load4;
    using detail::load8;
    using detail::mum;
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    std::uint64_t seed = key.k0 ^ mum(std::uint64_t{n} ^ 0x9e3779b97f4a7c15ULL, key.k1);
    while (n > 16) {
        seed = mum(load8(p) ^ key.k1, load8(p + 8) ^ seed);
        p += 16;
        n -= 16;
    }
    // The last 1 to 16 bytes, read as at most two (overlapping) words inside the text.
    std::uint64_t a = 0, b = 0;
    if (n > 8) {
        a = load8(p);
        b = load8(p + n - 8);
    } else if (n >= 4) {
        a = (load4(p) << 32) | load4(p + n - 4);
    } else if (n > 0) {
        const auto byte = [&](std::size_t i) {
            return std::uint64_t{static_cast<unsigned char>(p[i])};
        };
        a = (byte(0) << 16) | (byte(n >> 1) << 8) | byte(n - 1);
    }
    return mum(mum(a ^ key.k1, b ^ seed) ^ key.k0, std::uint64_t{bytes.size()} ^ key.k1);
}

inline std::uint64_t hash(std::string_view bytes) {
    return hash(bytes, process_key());
}

// The hash of two 64-bit words (positions and the like).
inline std::uint64_t hash(std::uint64_t a, std::uint64_t b) {
    const Key& key = process_key();
    return detail::mum(detail::mum(a ^ key.k0, b ^ key.k1) ^ key.k0, 16 ^ key.k1);
}

// A set of a caller's items (numbered from 0) by keyed hash, in a flat table of twice their
// number of slots, each lookup probing a bounded run of slots: an item that finds no free slot
// within reach is simply not remembered (the caller treats it as new), so no sequence of texts
// can make lookups slower than a few comparisons.
class BoundedIndex {
public:
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

    explicit BoundedIndex(std::size_t items) {
        std::size_t size = 16;
        while (size < 2 * items) size *= 2;
        slots_.assign(size, NONE);
    }

    // The item equal to the one numbered `item` (as `equal(other)` says), or NONE after
    // remembering `item` (when a slot within reach was free).
    template <class Equal>
    std::uint32_t find_or_insert(std::uint64_t hash, std::uint32_t item, Equal&& equal) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t probe = 0; probe < MAX_PROBES; ++probe) {
            std::uint32_t& slot = slots_[(hash + probe) & mask];
            if (slot == NONE) {
                slot = item;
                return NONE;
            }
            if (equal(slot)) return slot;
        }
        return NONE;
    }

private:
    static constexpr std::size_t MAX_PROBES = 8;
    std::vector<std::uint32_t> slots_;
};

}  // namespace vorelin::platform::keyed_hash
