// The inter luma 4x4 coder: its reconstruction is the decoder's residual of the levels it keeps
// at every QP and scan, and the coefficient-cost rule clears exactly what it should.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "base/coeff_layout.h"
#include "base/rounding.h"
#include "encoder/transform/luma4x4_coder.h"
#include "recon/residual.h"
#include "tests/encoder/transform_test_util.h"
#include "tests/recon/residual_mb_fixture.h"

namespace zx::enc_test {
namespace {

struct Coded {
    alignas(16) int16_t recon[256];
    alignas(16) int16_t levels[256];
    uint32_t cbp = 0;
};

Coded Code(EncodeLumaResidual4x4Fn fn, const int16_t* residual, int qp, uint32_t field) {
    Coded c;
    c.cbp = fn(residual, PackQp(qp), c.recon, c.levels, field, 0, nullptr);
    return c;
}

TEST(encoder_Luma4x4InterCoder, ReconstructionIsTheDecodersAtEveryQp) {
    std::mt19937 rng(Seed());
    for (int qp = 0; qp < 52; ++qp) {
        for (const Draw draw : kDraws) {
            for (const uint32_t field : {0u, 1u}) {
                alignas(16) int16_t res[256];
                FillResidual(res, 256, 16, draw, rng);
                SCOPED_TRACE(::testing::Message()
                             << "qp " << qp << " " << DrawName(draw) << " field " << field);
                const Coded plain = Code(EncodeLumaResidual4x4Plain, res, qp, field);
                const Coded sse2 = Code(EncodeLumaResidual4x4Sse2, res, qp, field);
                ASSERT_EQ(plain.cbp, sse2.cbp);
                ASSERT_TRUE(SameValues(sse2.levels, plain.levels, 256, 16));
                ASSERT_TRUE(SameValues(sse2.recon, plain.recon, 256, 16));
                test::MbFixture mb;
                mb.SetHeader(qp, static_cast<int>(plain.cbp), 0, false);
                std::memcpy(mb.levels.level + kLumaLevels, plain.levels, sizeof plain.levels);
                alignas(16) int16_t decoded[256];
                (field ? DequantIdctLuma4x4FieldC : DequantIdctLuma4x4FrameC)(&mb.ctx, decoded);
                ASSERT_TRUE(SameValues(plain.recon, decoded, 256, 16));
                // Quadrants outside the CBP keep no level (the total rule aside) and reconstruct 0.
                for (int q = 0; q < 4; ++q) {
                    if ((plain.cbp >> q) & 1) continue;
                    for (int y = 8 * (q / 2); y < 8 * (q / 2) + 8; ++y)
                        for (int x = 8 * (q % 2); x < 8 * (q % 2) + 8; ++x)
                            ASSERT_EQ(plain.recon[16 * y + x], 0);
                }
            }
        }
    }
}

// Block 0 of an otherwise zero residual. At QP 28 (qbits 19, inter offset 87381) a constant 4
// gives one level 1 at scan position 0 and a constant 8 a level 2; rows 8, 6, 2, -2 give levels
// 1 at zig-zag positions 0 and 2 (cost 3 + 2 = 5), the same as columns at positions 0 and 1
// (cost 3 + 3 = 6).
void PutBlock(int16_t* res, int block, const int v[16]) {
    const int x0 = 4 * (2 * ((block / 4) % 2) + block % 2);
    const int y0 = 4 * (2 * (block / 8) + (block % 4) / 2);
    for (int k = 0; k < 16; ++k) res[16 * (y0 + k / 4) + x0 + k % 4] = static_cast<int16_t>(v[k]);
}

TEST(encoder_Luma4x4InterCoder, CoefficientCostRule) {
    constexpr int kQp = 28;
    int four[16], eight[16], rows[16], columns[16];
    std::fill(four, four + 16, 4);
    std::fill(eight, eight + 16, 8);
    constexpr int kRamp[4] = {8, 6, 2, -2};
    for (int k = 0; k < 16; ++k) {
        rows[k] = kRamp[k / 4];
        columns[k] = kRamp[k % 4];
    }
    struct Case {
        const char* name;
        const int* block0;
        const int* block1;
        uint32_t cbp;
        bool levelsKept;
    };
    const Case cases[] = {
        {"zero residual", nullptr, nullptr, 0, false},
        {"one level of 1: quadrant cost 3 cleared", four, nullptr, 0, false},
        {"cost exactly 5: macroblock rule clears the flags, levels stay", rows, nullptr, 0, true},
        {"cost 6: kept", columns, nullptr, 1, true},
        {"a level of 2 keeps its quadrant", eight, nullptr, 1, true},
        {"a cheap block beside an expensive one is kept", eight, four, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alignas(16) int16_t res[256] = {};
        if (c.block0) PutBlock(res, 0, c.block0);
        if (c.block1) PutBlock(res, 1, c.block1);
        for (const auto fn : {EncodeLumaResidual4x4Plain, EncodeLumaResidual4x4Sse2}) {
            const Coded out = Code(fn, res, kQp, 0);
            EXPECT_EQ(out.cbp, c.cbp);
            const bool any = std::any_of(out.levels, out.levels + 256, [](int16_t v) { return v; });
            EXPECT_EQ(any, c.levelsKept);
            if (c.block1) {
                EXPECT_EQ(out.levels[16], 1);  // block 1's level
            }
            if (c.cbp == 0) {
                EXPECT_TRUE(std::all_of(out.recon, out.recon + 256, [](int16_t v) { return !v; }));
            }
        }
    }
}

// Around the sums of absolute residuals below which the SSE2 form skips a pair's transform: a
// corner sample gives every coefficient its largest share of the sum (1, 2 or 4 times it), a
// flat block the DC all of it. Block 2 keeps the quadrant's levels from the cost rule, so a
// level wrongly skipped in blocks 0 and 1 shows.
TEST(encoder_Luma4x4InterCoder, SkippedPairsHaveNoLevels) {
    int big[16];
    std::fill(big, big + 16, 60);
    for (int qp = 0; qp < 52; ++qp) {
        for (int v = -700; v <= 700; ++v) {
            for (const bool flat : {false, true}) {
                if (flat && v % 16 != 0) continue;
                int block[16] = {};
                if (flat) {
                    std::fill(block, block + 16, v / 16);
                } else {
                    block[0] = v;
                }
                alignas(16) int16_t res[256] = {};
                PutBlock(res, 0, block);
                PutBlock(res, 1, block);
                PutBlock(res, 2, big);
                const Coded plain = Code(EncodeLumaResidual4x4Plain, res, qp, 0);
                const Coded sse2 = Code(EncodeLumaResidual4x4Sse2, res, qp, 0);
                ASSERT_EQ(plain.cbp, sse2.cbp) << "qp " << qp << " v " << v;
                ASSERT_TRUE(SameValues(sse2.levels, plain.levels, 256, 16))
                    << "qp " << qp << " v " << v << (flat ? " flat" : " corner");
            }
        }
    }
}

}  // namespace
}  // namespace zx::enc_test
