// Shared by the intra tests: a padded sample plane with guard bytes, a seeded generator and
// residual helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/mb_context.h"
#include "recon/intra_mb.h"

namespace zx::intra_test {

inline uint32_t TestSeed() {
    const char* s = std::getenv("ZX_TEST_SEED");
    return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 0x1234567u;
}

// A plane of `rows` lines of `stride` bytes with `margin` lines and columns of border around
// the addressed area, filled with random samples. origin(x, y) addresses sample (x, y).
struct Plane {
    uint32_t stride;
    uint32_t margin;
    std::vector<uint8_t> bytes;

    Plane(uint32_t width, uint32_t height, uint32_t margin_, std::mt19937& rng)
        : stride(width + 2 * margin_), margin(margin_), bytes(stride * (height + 2 * margin_)) {
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    }
    uint8_t* At(int x, int y) { return bytes.data() + (margin + y) * stride + margin + x; }
    uint8_t Get(int x, int y) const { return bytes[(margin + y) * stride + margin + x]; }
};

// First differing byte of two planes, as "(x, y): a vs b", or empty when equal.
inline std::string FirstDifference(const Plane& a, const Plane& b) {
    for (size_t i = 0; i < a.bytes.size(); ++i) {
        if (a.bytes[i] != b.bytes[i]) {
            const int y = static_cast<int>(i / a.stride) - static_cast<int>(a.margin);
            const int x = static_cast<int>(i % a.stride) - static_cast<int>(a.margin);
            return "(" + std::to_string(x) + ", " + std::to_string(y) +
                   "): " + std::to_string(a.bytes[i]) + " vs " + std::to_string(b.bytes[i]);
        }
    }
    return "";
}

// Residual classes: 0 zero, 1 small (-40..40), 2 full 16-bit range, 3 extremes.
inline void FillResidual(int16_t* r, int count, int kind, std::mt19937& rng) {
    for (int i = 0; i < count; ++i) {
        switch (kind) {
            case 0:
                r[i] = 0;
                break;
            case 1:
                r[i] = static_cast<int16_t>(static_cast<int>(rng() % 81) - 40);
                break;
            case 2:
                r[i] = static_cast<int16_t>(rng());
                break;
            default:
                r[i] = (rng() & 1) ? 32767 : -32768;
                break;
        }
    }
}

// Sample patterns for the neighbours: 0 random, 1 all 0, 2 all 255, 3 alternating 0/255.
inline void FillPattern(Plane& p, int kind, std::mt19937& rng) {
    for (size_t i = 0; i < p.bytes.size(); ++i) {
        switch (kind) {
            case 0:
                p.bytes[i] = static_cast<uint8_t>(rng());
                break;
            case 1:
                p.bytes[i] = 0;
                break;
            case 2:
                p.bytes[i] = 255;
                break;
            default:
                p.bytes[i] = ((i + i / p.stride) & 1) ? 255 : 0;
                break;
        }
    }
}

inline uint8_t AddClipRef(int pred, int16_t residual) {
    const int s = static_cast<int16_t>(pred + residual);
    return static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
}

// A neighbour in both representations: a context record and a row-loop intra-mode block.
struct Neighbour {
    bool present = false;
    MacroblockContextRecord record{};
    uint8_t block[kIntraModeBlockBytes];

    void Set(int kind, std::mt19937& rng) {  // 0 absent, 1 4x4, 2 8x8, 3 16x16, 4 inter
        present = kind != 0;
        std::memset(block, 0x22, 32);
        block[kIntraModeBlockFlag] = kind == 2;
        if (kind == 1) {
            for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(rng() % 9);
        } else if (kind == 2) {
            for (int n = 0; n < 4; ++n)
                std::memset(block + 16 + 4 * n, static_cast<int>(rng() % 9), 4);
        } else if (kind == 3) {
            std::memset(block, 0x12, 16);
        }
        std::memcpy(record.intraModes, block, 16);
        std::memcpy(record.intraModes2, block + 16, 16);
        record.cabac.transformSize8x8 = block[kIntraModeBlockFlag];
    }
    MacroblockContextRecord* Record() { return present ? &record : nullptr; }
    const uint8_t* Block() const { return present ? block : nullptr; }
};

}  // namespace zx::intra_test
