// The PCM store copies the parsed samples into the picture, frame and MBAFF-field addressed,
// and the slice context reset leaves flat weights.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/coeff_layout.h"
#include "base/picture.h"
#include "recon/pcm_mb.h"

namespace zx {
namespace {

// Wires a picture, its two planes and a level array into a slice context, so that a store test
// only sets the macroblock position and calls StorePcmMacroblock. The planes start filled with 7,
// which lets the tests see both the samples written and the lines that must stay untouched. The
// context and the picture hold raw pointers into the fixture, so it must stay where it was built
// and its vectors must not be resized. The reset test needs no planes and builds its own context.
struct PcmFixture {
    std::unique_ptr<Picture> pic = std::make_unique<Picture>();
    // Room for 4 by 4 macroblocks at a stride of 64. The chroma plane has the same stride and half
    // the lines, because Cb and Cr bytes alternate in it.
    std::vector<uint8_t> luma = std::vector<uint8_t>(64 * 64, 7);
    std::vector<uint8_t> chroma = std::vector<uint8_t>(64 * 32, 7);
    alignas(16) MbCoeffLevels levels{};
    SliceMbContext ctx{};
    PcmFixture() {
        pic->pictureBuffer.lumaOrigin = luma.data();
        pic->pictureBuffer.chromaOrigin = chroma.data();
        pic->pictureBuffer.lumaStride = 64;
        pic->pictureBuffer.chromaStride = 64;
        ctx.picture = pic.get();
        ctx.coeffLevels = &levels;
        // Samples 0..255 with the extremes, in raster order.
        for (int i = 0; i < 384; ++i)
            levels.level[kLumaLevels + i] = static_cast<int16_t>((i * 37) & 0xFF);
        levels.level[kLumaLevels] = 0;
        // The pattern would give 255 * 37 & 0xFF = 219 here, so the last luma sample is set by
        // hand. With 0 at the first sample, both extremes sit at opposite corners of the
        // macroblock.
        levels.level[kLumaLevels + 255] = 255;
    }
};

TEST(PcmStore, FrameMacroblockReproducesSamples) {
    PcmFixture f;
    f.ctx.mbX = 1;
    f.ctx.mbY = 1;
    StorePcmMacroblock(&f.ctx);
    for (int r = 0; r < 16; ++r) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(f.luma[static_cast<size_t>(16 + r) * 64 + 16 + x],
                      static_cast<uint8_t>(f.levels.level[kLumaLevels + 16 * r + x]));
        }
    }
    EXPECT_EQ(f.luma[16 * 64 + 16], 0);
    EXPECT_EQ(f.luma[31 * 64 + 31], 255);
    for (int r = 0; r < 8; ++r) {
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(f.chroma[static_cast<size_t>(8 + r) * 64 + 16 + 2 * k],
                      static_cast<uint8_t>(f.levels.level[kCbAcLevels + 8 * r + k]));
            EXPECT_EQ(f.chroma[static_cast<size_t>(8 + r) * 64 + 16 + 2 * k + 1],
                      static_cast<uint8_t>(f.levels.level[kCrAcLevels + 8 * r + k]));
        }
    }
    EXPECT_EQ(f.luma[15 * 64 + 16], 7);  // nothing outside the macroblock
    EXPECT_EQ(f.luma[32 * 64 + 16], 7);
}

TEST(PcmStore, BottomFieldMacroblockFillsOddLinesOfItsPair) {
    PcmFixture f;
    f.ctx.mbX = 0;
    f.ctx.mbY = 0;     // the even row of the pair
    f.ctx.mbAddr = 1;  // the bottom macroblock of the first pair
    f.ctx.widthMbs = 4;
    f.ctx.fieldMode = 2;
    f.ctx.bottomField = 1;
    StorePcmMacroblock(&f.ctx);
    for (int r = 0; r < 16; ++r) {
        EXPECT_EQ(f.luma[static_cast<size_t>(2 * r + 1) * 64 + 3],
                  static_cast<uint8_t>(f.levels.level[kLumaLevels + 16 * r + 3]));
        // The even lines belong to the top field macroblock of the pair and must keep the fill.
        EXPECT_EQ(f.luma[static_cast<size_t>(2 * r) * 64 + 3], 7);
    }
    EXPECT_EQ(f.chroma[1 * 64], static_cast<uint8_t>(f.levels.level[kCbAcLevels]));
    EXPECT_EQ(f.chroma[0], 7);
}

TEST(SliceMbContextReset, ClearsLinksAndFlattensWeights) {
    auto ctx = std::make_unique<SliceMbContext>();
    // make_unique zeroes the context, so these members are first set to other values. Otherwise
    // the zero checks below would pass even if the reset did nothing.
    ctx->fieldMode = 2;
    ctx->cabac = 1;
    ctx->sliceType = 1;
    Picture* list[2] = {};
    ctx->refList0 = list;
    ctx->refList1 = list;
    std::memset(ctx->sliceStartWords, 0xAB, sizeof(ctx->sliceStartWords));
    ResetSliceMbContext(0, 22, ctx.get());
    EXPECT_EQ(ctx->refList0, nullptr);
    EXPECT_EQ(ctx->refList1, nullptr);
    EXPECT_EQ(ctx->sliceStartWords[0], 0u);
    EXPECT_EQ(ctx->sliceStartWords[1], 9999999u);
    EXPECT_EQ(ctx->sliceStartWords[2], 0u);
    EXPECT_EQ(ctx->widthMbs, 22u);
    EXPECT_EQ(ctx->fieldMode, 0);
    EXPECT_EQ(ctx->cabac, 0);
    EXPECT_EQ(ctx->sliceType, 0);
    // Spot checks at opposite ends of the weight tables: the last entry of an 8x8 list in set 1
    // and the first entry of a 4x4 list in set 0.
    EXPECT_EQ(ctx->levelWeights[1].w8x8[1][63], 16);
    EXPECT_EQ(ctx->levelWeights[0].w4x4[0][0], 16);
}

}  // namespace
}  // namespace zx
