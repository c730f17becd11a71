// The motion searches' block prediction against a direct evaluation of H.264 8.4.2.2.1 on the
// edge-extended reference (every position, partition size and clamp), the fused planar SADs
// and the 16x16 costs on both kernel roads, the vector differences, and the cases of the SAD
// and averaging kernels.
#include "encoder/motion/block_pred.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "encoder/motion/sad.h"
#include "tests/encoder/inter_fixture.h"
#include "tests/support/simd_switch.h"

namespace zx {
namespace {

using enc_test::RefPicture;

// Checks the luma block predictors and cost kernels against values worked out another way: sample
// by sample through test::LumaQpel, by composing simpler kernels, or by hand. Where a case runs on
// both roads, test::SimdSwitch selects the road inside a loop and the inputs stay the same, so a
// mismatch points at one kernel. Vectors travel as one 32-bit word built by Pack, x in the low
// half and y in the high half. The random generators have fixed seeds, so a failing iteration
// comes back on the next run.
uint32_t Pack(int x, int y) {
    // The cast to uint16_t keeps a negative x from spreading its sign bits over y: Pack(5, -3) is
    // 0xFFFD0005.
    return static_cast<uint32_t>(static_cast<uint16_t>(x)) | static_cast<uint32_t>(y) << 16;
}

TEST(BlockPrediction, EveryPositionAndSizeEqualsTheInterpolationOnBothLayouts) {
    RefPicture ref(64, 48, 5);
    const test::SampleView view = test::FrameLuma(ref.b());
    std::mt19937 rng(3);
    // Height in the high byte, width in the low one: 0x0810 is 16 wide and 8 high.
    static constexpr uint16_t kSizes[7] = {0x1010, 0x0810, 0x1008, 0x0808, 0x0408, 0x0804, 0x0404};
    for (int iter = 0; iter < 600; ++iter) {
        const uint16_t size = kSizes[iter % 7];
        const int w = size & 0xFF, h = size >> 8;
        const int mbX = static_cast<int>(rng() % 4), mbY = static_cast<int>(rng() % 3);
        // Offsets are multiples of 4 that keep the block inside its macroblock: width 4 gives 0,
        // 4, 8 or 12, width 8 gives 0, 4 or 8, width 16 always 0.
        const int offX = static_cast<int>(rng() % (17 - w)) & ~3,
                  offY = static_cast<int>(rng() % (17 - h)) & ~3;
        // Far vectors reach the clamp at -19 and width16 + 2.
        const int range = iter % 3 == 0 ? 1200 : 96;
        // Quarter samples, both ends included: 1200 is 300 samples, far outside the 64x48 picture,
        // and 96 is 24 samples.
        const int mvx = static_cast<int>(rng() % (2 * range + 1)) - range;
        const int mvy = static_cast<int>(rng() % (2 * range + 1)) - range;
        const uint32_t mv = Pack(mvx, mvy);
        alignas(16) uint8_t want[256];
        // Both buffers start with the same filler and are compared over all 256 bytes, so a write
        // outside the partition fails as well as a wrong sample.
        std::memset(want, 0xEE, sizeof want);
        // The partition lands at the top left of the 16-byte-stride block, whatever its offset in
        // the macroblock. The shift rounds down and the mask gives the rest: -5 becomes -2 whole
        // samples plus 3 quarters, which is -1.25.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                want[16 * y + x] = static_cast<uint8_t>(
                    test::LumaQpel(view, 16 * mbX + offX + x + (mvx >> 2),
                                   16 * mbY + offY + y + (mvy >> 2), mvx & 3, mvy & 3));
        for (const int road : {0, 1}) {
            test::SimdSwitch sw(road);
            alignas(16) uint8_t got[256];
            std::memset(got, 0xEE, sizeof got);
            PredictLumaBlockBlocked(&ref.pic, &mv, mbX, mbY, offX, offY, size, got);
            ASSERT_EQ(std::memcmp(got, want, sizeof got), 0)
                << "road " << road << " size " << w << "x" << h << " mv " << mvx << "," << mvy;
        }
        if (size == 0x1010 && offX == 0 && offY == 0) {
            alignas(16) uint8_t got[256];
            PredictLumaBlockPlanarSse2(&ref.pic, &mv, mbX, mbY, 0, 0, size, got);
            ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "planar mv " << mvx << "," << mvy;
            alignas(16) uint8_t source[256];
            for (uint8_t& s : source) s = static_cast<uint8_t>(rng());
            uint16_t sad = 0, quads[4];
            // The fused forms interpolate and measure in one call. They are held against the plain
            // SADs of the directly evaluated block, not of the predictor's output, so an error
            // shared with the predictor would still show.
            SadQpel16x16PlanarEnsure(&ref.pic, &mv, mbX, mbY, source, &sad);
            SadQpel16x16Planar(&ref.pic, &mv, mbX, mbY, source, quads);
            uint16_t q[4];
            QuadrantSad16x16(source, want, q);
            EXPECT_EQ(sad, Sad16x16(source, want));
            EXPECT_EQ(std::memcmp(quads, q, sizeof q), 0);
        }
    }
}

TEST(BlockPrediction, WritesOnlyThePartitionBytes) {
    RefPicture ref(32, 32, 9);
    const uint32_t mv = Pack(5, -3);
    alignas(16) uint8_t got[256];
    std::memset(got, 0xEE, sizeof got);
    PredictLumaBlockBlocked(&ref.pic, &mv, 1, 1, 8, 4, 0x0408, got);
    for (int i = 0; i < 256; ++i) {
        // Column is i % 16 and row is i / 16, so byte 8 and byte 64 are the first ones outside the
        // 8x4 partition.
        const bool inside = i % 16 < 8 && i / 16 < 4;
        if (!inside) {
            ASSERT_EQ(got[i], 0xEE) << i;
        }
    }
}

TEST(PredictionCosts, UniAndBiCostsAgreeOnBothRoads) {
    RefPicture ref0(48, 48, 21), ref1(48, 48, 22);
    std::mt19937 rng(5);
    for (int iter = 0; iter < 200; ++iter) {
        alignas(16) uint8_t source[256];
        for (uint8_t& s : source) s = static_cast<uint8_t>(rng());
        // Macroblock position packed like a vector, x low and y high, over the 3x3 macroblocks of
        // the 48x48 pictures.
        const uint32_t pos = (rng() % 3) | (rng() % 3) << 16;
        const uint32_t mv0 =
            Pack(static_cast<int>(rng() % 161) - 80, static_cast<int>(rng() % 161) - 80);
        const uint32_t mv1 =
            Pack(static_cast<int>(rng() % 161) - 80, static_cast<int>(rng() % 161) - 80);
        uint32_t uni[2], bi[2], same[2];
        for (const int road : {0, 1}) {
            test::SimdSwitch sw(road);
            uni[road] = UniPredCost(source, pos, &ref0.pic, mv0);
            bi[road] = BiPredCost(source, pos, &ref0.pic, mv0, &ref1.pic, mv1);
            // Averaging a prediction with itself gives it back, (p + p + 1) >> 1 = p, so this cost
            // must equal the one-reference cost.
            same[road] = BiPredCost(source, pos, &ref0.pic, mv0, &ref0.pic, mv0);
        }
        ASSERT_EQ(uni[0], uni[1]);
        ASSERT_EQ(bi[0], bi[1]);
        ASSERT_EQ(same[0], uni[0]);
    }
    // A source equal to the reference's co-located block costs 0.
    alignas(16) uint8_t source[256];
    const PictureBuffer& b = ref0.b();
    // Copies the macroblock at (1, 1), which starts at sample (16, 16); the packed position below
    // is 0x00010001.
    for (int y = 0; y < 16; ++y)
        std::memcpy(source + 16 * y, b.lumaOrigin + (16 + y) * b.lumaStride + 16, 16);
    for (const int road : {0, 1}) {
        test::SimdSwitch sw(road);
        EXPECT_EQ(UniPredCost(source, 1 | 1 << 16, &ref0.pic, 0), 0u);
    }
}

TEST(PredictionCosts, StoreMvDifferences) {
    enc_test::MbFixture f;
    const int16_t pred[4] = {1, 2, -7, 9};
    const int16_t vec[4] = {5, -3, -7, 9};
    // Vector minus prediction, list 0 x and y first, then list 1: 5 - 1 = 4 and -3 - 2 = -5.
    StoreMvDifferences(3, pred, vec, &f.ctx);
    const PartitionRecord& r = f.ps->parts[3];
    EXPECT_EQ(r.mvL0[0], 4);
    EXPECT_EQ(r.mvL0[1], -5);
    EXPECT_EQ(r.mvL1[0], 0);
    EXPECT_EQ(r.mvL1[1], 0);
    const int16_t big[4] = {32767, -32768, 0, 0};
    const int16_t neg[4] = {-1, 1, 0, 0};
    // The prediction comes first in the arguments: 32767 - (-1) = 32768 and -32768 - 1 = -32769,
    // both one step outside int16_t.
    StoreMvDifferences(0, neg, big, &f.ctx);
    EXPECT_EQ(f.ps->parts[0].mvL0[0], -32768);  // wraps
    EXPECT_EQ(f.ps->parts[0].mvL0[1], 32767);
}

TEST(SadKernels, Cases) {
    alignas(16) uint8_t zeros[64 * 16] = {};
    alignas(16) uint8_t full[256];
    std::memset(full, 255, sizeof full);
    // The largest possible sum, 256 x 255 = 65280, still fits 16 bits.
    EXPECT_EQ(Sad16x16(zeros, full), 65280u);
    EXPECT_EQ(Sad16x16Sse2(zeros, full), 65280u);
    EXPECT_EQ(Sad16x16Sse2(full, full), 0u);
    static constexpr uint16_t kSizes[7] = {0x1010, 0x0810, 0x1008, 0x0808, 0x0408, 0x0804, 0x0404};
    // Width x height x 255 for each size, such as 16 x 8 x 255 = 32640.
    static constexpr uint32_t kWorst[7] = {65280, 32640, 32640, 16320, 8160, 8160, 4080};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(SadMvCostC(zeros, 64, full, kSizes[i]), kWorst[i]);
        EXPECT_EQ(SadMvCostSse2(zeros, 64, full, kSizes[i]), kWorst[i]);
    }
    // Width 4: columns 4..15 of both blocks do not count.
    alignas(16) uint8_t block[256] = {};
    for (int r = 0; r < 16; ++r) std::memset(block + 16 * r + 4, 200, 12);
    EXPECT_EQ(SadMvCostSse2(zeros, 64, block, 0x0404), 0u);
    EXPECT_EQ(SadMvCostC(zeros, 64, block, 0x0404), 0u);
    // A difference in rows 0-3, columns 8-11 is value 4 alone; rows 8-11, columns 4-7 value 9.
    alignas(16) uint8_t src[256] = {};
    src[16 * 2 + 9] = 7;
    src[16 * 9 + 5] = 3;
    alignas(16) int16_t out[2][16];
    SadSubblocks16x16C(src, 16, zeros, out[0]);
    SadSubblocks16x16Sse2(src, 16, zeros, out[1]);
    for (int i = 0; i < 16; ++i) {
        // Values run by 8x8 quadrant, four to each, not in raster order: row 2, column 9 opens the
        // top-right quadrant (4), and row 9, column 5 is the second block of the bottom-left one
        // (8 + 1).
        const int want = i == 4 ? 7 : i == 9 ? 3 : 0;
        EXPECT_EQ(out[0][i], want) << i;
        EXPECT_EQ(out[1][i], want) << i;
    }
    uint16_t q[4];
    QuadrantSad16x16(src, zeros, q);
    EXPECT_EQ(q[0], 0);
    EXPECT_EQ(q[1], 7);
    EXPECT_EQ(q[2], 3);
    EXPECT_EQ(q[3], 0);
    // Averages round up; 0x0808 changes only the top-left 8x8.
    alignas(16) uint8_t a[256], b[256], d[256];
    std::memset(a, 1, 256);
    std::memset(b, 2, 256);
    std::memset(d, 9, 256);
    AverageBlocks16(d, a, b, 0x0808);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(d[i], (i % 16 < 8 && i / 16 < 8) ? 2 : 9) << i;
    a[0] = 0, b[0] = 255, a[1] = 254, b[1] = 255;
    // The destination is also a source here. 0 + 255 + 1 needs a ninth bit before it halves to
    // 128, and 254 with 255 rounds up to 255.
    AverageBlocks16(a, a, b, 0x1010);
    EXPECT_EQ(a[0], 128);
    EXPECT_EQ(a[1], 255);
}

}  // namespace
}  // namespace zx
