#include "platform/keyed_hash.hpp"

#include <chrono>
#include <random>

namespace vorelin::platform::keyed_hash {

namespace {

Key draw_key() {
    Key key;
    try {
        std::random_device source;
        key.k0 = (std::uint64_t{source()} << 32) ^ source();
        key.k1 = (std::uint64_t{source()} << 32) ^ source();
    } catch (...) {
        // No random source: the clock and where this process was loaded are still unknown to a
        // remote sender, and the tables bound their probe sequences anyway.
        const auto now =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        const auto here = reinterpret_cast<std::uintptr_t>(&draw_key);
        key.k0 = now * 0x9e3779b97f4a7c15ULL ^ here;
        key.k1 = (here * 0xc2b2ae3d27d4eb4fULL) ^ (now >> 17);
    }
    return key;
}

}  // namespace

const Key& process_key() {
    static const Key key = draw_key();
    return key;
}

}  // namespace vorelin::platform::keyed_hash
