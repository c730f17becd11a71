// The SATD kernels against the Hadamard transforms written out as matrix products: seeded
// random differences, the extremes (single differences, constant 255, the sign patterns whose
// coefficients are all of one magnitude), every pitch and alignment the callers use, and the
// packed layout built here from its description.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "encoder/motion/kernels/satd.h"
#include "tests/encoder/motion_kernels_fixture.h"

namespace zx::test {
namespace {

enum class Draw { kRandom, kExtreme, kSmall };

int DrawDiff(std::mt19937& rng, Draw draw) {
    switch (draw) {
        case Draw::kRandom:
            return static_cast<int>(rng() % 511) - 255;
        case Draw::kExtreme:
            return rng() & 1 ? 255 : -255;
        case Draw::kSmall:
            return static_cast<int>(rng() % 7) - 3;
    }
    return 0;
}

// Two sample blocks a and b (pitches pa and pb) whose difference is d (pitch 16).
struct SamplePair {
    std::vector<uint8_t> a;
    alignas(16) uint8_t b[16 * 32];
    uint32_t pa;
    int offset;  // of block a in its buffer: any alignment
    SamplePair(uint32_t pitchA, int offsetA) : a(pitchA * 16 + 32), pa(pitchA), offset(offsetA) {}
    const uint8_t* A() const { return a.data() + offset; }
    void Set(const int* d, std::mt19937& rng) {
        for (int r = 0; r < 16; ++r) {
            for (int c = 0; c < 16; ++c) {
                const int v = d[16 * r + c];
                // a - b = v with both in 0..255.
                const int lo = std::max(0, v);
                const int hi = std::min(255, 255 + v);
                const int av = lo + static_cast<int>(rng() % (hi - lo + 1));
                a[offset + r * pa + c] = static_cast<uint8_t>(av);
                b[32 * r + c] = static_cast<uint8_t>(av - v);
            }
        }
    }
};

// The packed layout of one 8x8 difference (pitch 16): pair of rows 0-3 then of rows 4-7, each
// the groups A rows 0 and 2, B rows 0 and 2, A rows 1 and 3, B rows 1 and 3.
void Pack8x8(const int* d, int16_t* out) {
    static constexpr int kGroupRows[4][2] = {{0, 2}, {0, 2}, {1, 3}, {1, 3}};
    for (int pair = 0; pair < 2; ++pair) {
        for (int g = 0; g < 4; ++g) {
            const int col = g & 1 ? 4 : 0;  // groups 1 and 3 hold block B
            for (int half = 0; half < 2; ++half) {
                const int row = 4 * pair + kGroupRows[g][half];
                for (int c = 0; c < 4; ++c) {
                    out[32 * pair + 8 * g + 4 * half + c] =
                        static_cast<int16_t>(d[16 * row + col + c]);
                }
            }
        }
    }
}

void FillDiff(int* d, std::mt19937& rng, Draw draw) {
    for (int i = 0; i < 256; ++i) d[i] = DrawDiff(rng, draw);
}

TEST(Satd, SampleBlocksAndPackedResidualsAgainstHadamard4) {
    std::mt19937 rng(Seed());
    SCOPED_TRACE(testing::Message() << "seed " << Seed());
    for (Draw draw : {Draw::kRandom, Draw::kExtreme, Draw::kSmall}) {
        for (int t = 0; t < 40; ++t) {
            const uint32_t pitch = t % 2 ? 16 : 112 + 16 * (t % 5);  // the source pitch, a plane's
            SamplePair s(pitch, t % 16);
            int d[256];
            FillDiff(d, rng, draw);
            s.Set(d, rng);
            const uint32_t want16 = OracleSatd(d, 16, 16, 16);
            SCOPED_TRACE(testing::Message() << "trial " << t << " pitch " << pitch);
            EXPECT_EQ(Satd16x16(s.A(), pitch, s.b, 32), std::min(want16, kSatd16x16Max));
            alignas(16) int16_t packed[256];
            // Quadrants in the callers' order (top-left, bottom-left, top-right, bottom-right),
            // and in raster order: the order changes nothing.
            const int orders[2][4] = {{0, 128, 8, 136}, {0, 8, 128, 136}};
            for (const auto& order : orders) {
                for (int q = 0; q < 4; ++q) Pack8x8(d + order[q], packed + 64 * q);
                EXPECT_EQ(SatdPackedResidual16x16(packed), std::min(want16, kSatd16x16Max));
            }
            for (int q = 0; q < 4; ++q) {
                const int off = orders[1][q];
                const uint32_t want8 = OracleSatd(d + off, 16, 8, 8);
                const uint32_t aOff = (off / 16) * pitch + off % 16;
                EXPECT_EQ(Satd8x8(s.A() + aOff, pitch, s.b + (off / 16) * 32 + off % 16, 32), want8)
                    << "quadrant " << q;
                Pack8x8(d + off, packed);
                EXPECT_EQ(SatdPackedResidual8x8(packed), want8) << "quadrant " << q;
                EXPECT_LE(want8, 32640u);
            }
        }
    }
}

TEST(Satd, ExtremeBlocksGiveTheirExactValues) {
    std::mt19937 rng(Seed() + 1);
    SamplePair s(16, 3);
    int d[256] = {};
    // One difference of 1: every coefficient of its 4x4 block is +-1.
    for (int v : {1, -1}) {
        std::fill(std::begin(d), std::end(d), 0);
        d[16 * 5 + 6] = v;
        s.Set(d, rng);
        EXPECT_EQ(Satd8x8(s.A(), 16, s.b, 32), 8u);
        EXPECT_EQ(Satd16x16(s.A(), 16, s.b, 32), 8u);
    }
    // Constant 255: one coefficient of 4080 per 4x4 block.
    std::fill(std::begin(d), std::end(d), 255);
    s.Set(d, rng);
    EXPECT_EQ(Satd8x8(s.A(), 16, s.b, 32), 8160u);
    EXPECT_EQ(Satd16x16(s.A(), 16, s.b, 32), 32640u);
    // The worst sign pattern: S / 2 = 130560, which saturates rather than wrapping to 65024.
    for (int i = 0; i < 256; ++i) d[i] = WorstSignNegative(i / 16, i % 16) ? -255 : 255;
    s.Set(d, rng);
    EXPECT_EQ(Satd16x16(s.A(), 16, s.b, 32), 65535u);
    EXPECT_EQ(Satd8x8(s.A(), 16, s.b, 32), 32640u);
    alignas(16) int16_t packed[256];
    for (int q = 0; q < 4; ++q) Pack8x8(d + 128 * (q & 1) + 8 * (q >> 1), packed + 64 * q);
    EXPECT_EQ(SatdPackedResidual16x16(packed), 65535u);
    EXPECT_EQ(SatdPackedResidual8x8(packed), 32640u);
    // Identical blocks.
    std::fill(std::begin(d), std::end(d), 0);
    s.Set(d, rng);
    EXPECT_EQ(Satd16x16(s.A(), 16, s.b, 32), 0u);
}

TEST(Satd, Residual8x8AgainstHadamard8) {
    std::mt19937 rng(Seed() + 2);
    SCOPED_TRACE(testing::Message() << "seed " << Seed());
    alignas(16) int16_t res[16 * 8];
    int d[16 * 8];
    for (Draw draw : {Draw::kRandom, Draw::kExtreme, Draw::kSmall}) {
        for (int t = 0; t < 60; ++t) {
            const uint32_t pitch = t % 2 ? 8 : 16;  // an 8x8 block, or a quadrant of a macroblock
            for (int i = 0; i < 16 * 8; ++i) d[i] = DrawDiff(rng, draw);
            for (int i = 0; i < 16 * 8; ++i) res[i] = static_cast<int16_t>(d[i]);
            EXPECT_EQ(SatdResidual8x8(res, pitch), OracleSatdHadamard8(d, static_cast<int>(pitch)))
                << "trial " << t;
        }
    }
    // A single 1: all 64 coefficients of magnitude 1; constant 255: one of 16320; the bent
    // sign pattern (-1)^popcount(r & c): all 64 of magnitude 2040, the largest sum.
    const struct {
        int (*f)(int r, int c);
        uint32_t want;
    } cases[] = {
        {[](int r, int c) { return r == 2 && c == 5 ? -1 : 0; }, 16},
        {[](int, int) { return 255; }, 4080},
        {[](int r, int c) { return __builtin_popcount(r & c) & 1 ? -255 : 255; }, 32640},
        {[](int, int) { return 0; }, 0},
    };
    for (const auto& c : cases) {
        for (int r = 0; r < 8; ++r) {
            for (int col = 0; col < 8; ++col) res[8 * r + col] = static_cast<int16_t>(c.f(r, col));
        }
        EXPECT_EQ(SatdResidual8x8(res, 8), c.want);
    }
}

TEST(Satd, Residual4x4PairWritesEachBlockToItsOwnWord) {
    std::mt19937 rng(Seed() + 3);
    SCOPED_TRACE(testing::Message() << "seed " << Seed());
    alignas(16) int16_t rows[32];
    int d[32];
    for (Draw draw : {Draw::kRandom, Draw::kExtreme, Draw::kSmall}) {
        for (int t = 0; t < 40; ++t) {
            for (int i = 0; i < 32; ++i) d[i] = DrawDiff(rng, draw);
            if (t == 0) {  // the left block in the worst sign pattern, the right one zero
                for (int i = 0; i < 32; ++i) {
                    d[i] = i % 8 >= 4 ? 0 : WorstSignNegative(i / 8, i % 8) ? -255 : 255;
                }
            }
            for (int i = 0; i < 32; ++i) rows[i] = static_cast<int16_t>(d[i]);
            uint32_t first = 0xFFFFFFFFu;
            uint32_t second = 0xFFFFFFFFu;
            SatdResidual4x4Pair(rows, &first, &second);
            EXPECT_EQ(first, OracleSatd(d, 8, 4, 4)) << "trial " << t;
            EXPECT_EQ(second, OracleSatd(d + 4, 8, 4, 4)) << "trial " << t;
            if (t == 0) {
                EXPECT_EQ(first, 8160u);
                EXPECT_EQ(second, 0u);
            }
        }
    }
}

}  // namespace
}  // namespace zx::test
