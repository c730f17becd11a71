// The seeded generator of the decode campaign and of the decode fuzz target's SPS edits:
// splitmix64, small, fast and the same on every platform and compiler.
#pragma once

#include <cstdint>

namespace zx::test {

struct MutationRng {
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(Next() % n) : 0; }
    bool OneIn(uint32_t n) { return Below(n) == 0; }
    // v moved up or down by 1 to 4, kept within [lo, hi].
    int32_t Nudge(int32_t v, int32_t lo, int32_t hi) {
        const int32_t d = 1 + static_cast<int32_t>(Below(4));
        v = OneIn(2) ? v + d : v - d;
        return v < lo ? lo : (v > hi ? hi : v);
    }
};

}  // namespace zx::test
