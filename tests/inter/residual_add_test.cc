// Residual add of whole macroblocks: wrapping 16-bit sums clipped to 0..255, null blocks kept.
#include "inter/residual_add.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/simd.h"

namespace zx {
namespace {

// Both planes have a stride of 32 but only 16 bytes of each row are written, leaving the right
// half to reveal overruns. Residuals are packed 16 to a row. Dest points into the object, which
// must outlive it.
struct MbBuffers {
    alignas(16) uint8_t luma[16 * 32];
    alignas(16) uint8_t chroma[8 * 32];
    alignas(16) int16_t lumaRes[256];
    alignas(16) int16_t chromaRes[128];
    MbDestination Dest() { return {luma, 32, chroma, 32}; }
};

TEST(ResidualAdd, ClipsWrappedSumsAndKeepsNullBlocks) {
    struct Sample {
        uint8_t pred;
        int16_t residual;
        uint8_t want;
    };
    // 1 + 32767 wraps to -32768 and clips to 0; a saturating add would give 255. Likewise 10 +
    // 32760 wraps to -32766.
    const Sample samples[] = {{250, 10, 255}, {3, -10, 0},    {100, 100, 200}, {1, 32767, 0},
                              {10, 32760, 0}, {0, -32768, 0}, {255, 0, 255}};
    const int32_t saved = UseSimdKernels;
    for (int32_t simd : {0, 1}) {
        UseSimdKernels = simd;
        // Pass 0 supplies all residuals, pass 1 drops luma and pass 2 drops chroma.
        for (int nulls = 0; nulls < 3; ++nulls) {
            MbBuffers m;
            std::memset(m.luma, 77, sizeof m.luma);
            std::memset(m.chroma, 77, sizeof m.chroma);
            for (int i = 0; i < 256; ++i) {
                // Seven shares no factor with the row width of 16, so every sample pair visits
                // every column.
                const Sample& s = samples[i % 7];
                m.luma[(i / 16) * 32 + i % 16] = s.pred;
                m.lumaRes[i] = s.residual;
            }
            for (int i = 0; i < 128; ++i) {
                // The shift by 3 gives chroma a different sequence from luma, so swapped residuals
                // would fail.
                const Sample& s = samples[(i + 3) % 7];
                m.chroma[(i / 16) * 32 + i % 16] = s.pred;
                m.chromaRes[i] = s.residual;
            }
            const int16_t* const res[3] = {nulls == 1 ? nullptr : m.lumaRes, m.lumaRes,
                                           nulls == 2 ? nullptr : m.chromaRes};
            const MbDestination d = m.Dest();
            AddResidualMb(nullptr, res, &d);
            for (int i = 0; i < 256; ++i) {
                const Sample& s = samples[i % 7];
                ASSERT_EQ(m.luma[(i / 16) * 32 + i % 16], nulls == 1 ? s.pred : s.want) << i;
                ASSERT_EQ(m.luma[(i / 16) * 32 + 16 + i % 16], 77);  // beyond the block
            }
            for (int i = 0; i < 128; ++i) {
                const Sample& s = samples[(i + 3) % 7];
                ASSERT_EQ(m.chroma[(i / 16) * 32 + i % 16], nulls == 2 ? s.pred : s.want) << i;
            }
        }
    }
    UseSimdKernels = saved;
}

TEST(ResidualAdd, RowsComeInPairs) {
    for (uint32_t rows : {0u, 1u, 3u, 8u}) {
        alignas(16) uint8_t dst[8 * 16];
        alignas(16) int16_t res[8 * 16];
        std::memset(dst, 10, sizeof dst);
        for (int16_t& r : res) r = 5;
        AddResidualRows16(dst, 16, res, rows);
        // An odd last row is left alone: 1 changes nothing, 3 changes two rows. Changed bytes
        // become 10 + 5 = 15.
        const uint32_t changed = 2 * (rows / 2);
        for (uint32_t i = 0; i < sizeof dst; ++i) ASSERT_EQ(dst[i], i / 16 < changed ? 15 : 10);
    }
}

}  // namespace
}  // namespace zx
