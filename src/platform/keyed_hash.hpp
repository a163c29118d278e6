// A keyed hash for tables filled with request data: SipHash-1-3 under a key drawn once per process
// from the system's random source. Without the key nobody can compute offline a set of texts that
// share a slot, so a request cannot turn a table's expected constant-time lookups into a scan.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform::keyed_hash {

struct Key {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// This process's key, drawn on first use.
const Key& process_key();

namespace detail {

inline std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

struct State {
    std::uint64_t v0, v1, v2, v3;

    explicit State(const Key& key)
        : v0(key.k0 ^ 0x736f6d6570736575ULL),
          v1(key.k1 ^ 0x646f72616e646f6dULL),
          v2(key.k0 ^ 0x6c7967656e657261ULL),
          v3(key.k1 ^ 0x7465646279746573ULL) {}

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }

    std::uint64_t finish() {
        v2 ^= 0xff;
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

}  // namespace detail

// SipHash-1-3 of `bytes` under `key` (little-endian words, as the reference).
inline std::uint64_t hash(std::string_view bytes, const Key& key) {
    detail::State s(key);
    const char* p = bytes.data();
    const std::size_t n = bytes.size();
    const char* const end = p + (n & ~std::size_t{7});
    for (; p != end; p += 8) {
        std::uint64_t m;
        std::memcpy(&m, p, 8);
        s.absorb(m);
    }
    std::uint64_t last = std::uint64_t{n} << 56;
    for (std::size_t i = 0; i < (n & 7); ++i) {
        last |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
    s.absorb(last);
    return s.finish();
}

inline std::uint64_t hash(std::string_view bytes) {
    return hash(bytes, process_key());
}

// The hash of two 64-bit words (positions and the like).
inline std::uint64_t hash(std::uint64_t a, std::uint64_t b) {
    detail::State s(process_key());
    s.absorb(a);
    s.absorb(b);
    s.absorb(std::uint64_t{16} << 56);
    return s.finish();
}

}  // namespace platform::keyed_hash
