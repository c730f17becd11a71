// Zero-motion runs: copies over row ends, bi-predicted averages and the refusals.
#include "decoder/zero_motion.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/block_pool.h"
#include "base/mb_context.h"
#include "base/picture.h"

namespace zx::test {
namespace {

// Three 64x48 pictures, each filled with one value: 10 is the list 0 reference, 20 the list 1
// reference and 30 the destination. A destination sample therefore tells which reference it came
// from, or that the run never touched it.
struct RunFixture : ::testing::Test {
    BlockPool pool{};
    Picture* pics[3] = {};
    Picture* list0[34] = {};
    Picture* list1[34] = {};
    SliceMbContext ctx{};
    static constexpr uint32_t kW = 4, kH = 3;  // macroblocks

    void SetUp() override {
        ASSERT_EQ(BlockPoolInit(&pool), Status::kOk);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(CreatePicture(&pics[i], 16 * kW, 16 * kH, kStructureFrame, 1, &pool),
                      Status::kOk);
            Fill(pics[i], static_cast<uint8_t>(10 * i + 10));
        }
        list0[0] = pics[0];
        list1[0] = pics[1];
        ctx.refList0 = list0;
        ctx.refList1 = list1;
        ctx.picture = pics[2];
        ctx.widthMbs = kW;
    }
    // The pictures were created on the pool, so they go before it.
    void TearDown() override {
        for (Picture* p : pics) DestroyPicture(p);
        BlockPoolDestroy(&pool);
    }
    // Writes the picture area row by row through the strides; bytes outside it keep what they had.
    static void Fill(Picture* p, uint8_t v) {
        const PictureBuffer& b = p->pictureBuffer;
        for (uint32_t y = 0; y < b.height; ++y)
            std::memset(b.lumaOrigin + y * b.lumaStride, v, b.width);
        for (uint32_t y = 0; y < b.chromaHeight; ++y) {
            std::memset(b.chromaOrigin + y * b.chromaStride, v, b.chromaWidth);
        }
    }
    // Reads the macroblock's bottom-right sample, the last one a copy reaches, so a copy that
    // stops short in width or height still shows 30.
    uint8_t LumaOfMb(uint32_t x, uint32_t y) const {
        const PictureBuffer& b = pics[2]->pictureBuffer;
        return b.lumaOrigin[(16 * y + 15) * b.lumaStride + 16 * x + 15];
    }
    // A macroblock's chroma is 8 rows of 16 bytes here, hence 8 * y but 16 * x.
    uint8_t ChromaOfMb(uint32_t x, uint32_t y) const {
        const PictureBuffer& b = pics[2]->pictureBuffer;
        return b.chromaOrigin[(8 * y + 7) * b.chromaStride + 16 * x + 15];
    }
};

// The run goes in raster order with both ends included: addresses 1 * 4 + 2 = 6 to 2 * 4 + 0 = 8,
// three macroblocks, although the last column is smaller than the first.
TEST_F(RunFixture, SingleListRunCrossesARowEnd) {
    // Columns W - 2 and W - 1 of row 1, column 0 of row 2.
    const uint32_t first[2] = {kW - 2, 1}, last[2] = {0, 2};
    const uint8_t refIdx[2] = {0, kRefIdxUnused};
    ASSERT_EQ(PredictZeroMotionRunCtx(&ctx, first, last, refIdx), Status::kOk);
    for (uint32_t y = 0; y < kH; ++y) {
        for (uint32_t x = 0; x < kW; ++x) {
            const bool in = (y == 1 && x >= kW - 2) || (y == 2 && x == 0);
            EXPECT_EQ(LumaOfMb(x, y), in ? 10 : 30) << x << "," << y;
            EXPECT_EQ(ChromaOfMb(x, y), in ? 10 : 30) << x << "," << y;
        }
    }
    // List 1 only.
    const uint8_t list1Only[2] = {kRefIdxUnused, 0};
    // Equal ends make a run of one macroblock. It lies outside the first run, so it still held 30.
    const uint32_t one[2] = {1, 0};
    ASSERT_EQ(PredictZeroMotionRunCtx(&ctx, one, one, list1Only), Status::kOk);
    EXPECT_EQ(LumaOfMb(1, 0), 20);
    EXPECT_EQ(LumaOfMb(2, 0), 30);
}

TEST_F(RunFixture, BiPredictedRunRoundsUpAndRefusals) {
    // With 10 in list 0, an odd sum is needed to see the rounding: 21 >> 1 would give 10.
    Fill(pics[1], 11);
    const uint32_t first[2] = {0, 0}, last[2] = {kW - 1, 2};
    const uint8_t both[2] = {0, 0};
    ASSERT_EQ(PredictZeroMotionRunCtx(&ctx, first, last, both), Status::kOk);
    EXPECT_EQ(LumaOfMb(0, 1), 11);  // (10 + 11 + 1) >> 1
    EXPECT_EQ(ChromaOfMb(kW - 1, 2), 11);
    const uint8_t none[2] = {kRefIdxUnused, kRefIdxUnused};
    EXPECT_EQ(PredictZeroMotionRunCtx(&ctx, first, last, none), Status::kGeneral);
    // The start is address 4 and the end address 0.
    const uint32_t backwards[2] = {0, 0}, start[2] = {0, 1};
    EXPECT_EQ(PredictZeroMotionRunCtx(&ctx, start, backwards, both), Status::kGeneral);
    // Set last, because the calls above need a frame picture in the shared context.
    ctx.fieldPic = 1;
    EXPECT_EQ(CopyZeroMotionRun(&ctx, first, last, both, 0), Status::kGeneral);
}

}  // namespace
}  // namespace zx::test
