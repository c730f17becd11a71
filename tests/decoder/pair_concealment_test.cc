// Concealment of a run of the pair order in a frame of macroblock pairs: samples and the loop
// filter's records where the macroblocks sit, the motion grid (in pair order) at the run's own
// addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "base/block_pool.h"
#include "base/picture.h"
#include "decoder/decode_picture.h"
#include "recon/deblock.h"

namespace zx {
namespace {

constexpr uint32_t kW = 3, kH = 4;  // macroblocks: two pair rows of three pairs

struct PairPicture : ::testing::Test {
    BlockPool blocks{};
    Picture* pic = nullptr;
    LoopFilterContext lf{};
    PartitionRecord decoded{};  // stands for every decoded macroblock's motion

    void SetUp() override {
        ASSERT_EQ(BlockPoolInit(&blocks), Status::kOk);
        ASSERT_EQ(CreatePicture(&pic, 16 * kW, 16 * kH, kStructureMbaff, 1, &blocks), Status::kOk);
        ASSERT_EQ(LoopFilterCreate(&lf, kW, kH), Status::kOk);
        ASSERT_GT(lf.sliceInfoCapacity, 0u);
        for (uint32_t a = 0; a < pic->motion.mbCount; ++a) pic->motion.motionGrid[a] = &decoded;
        std::memset(lf.mbFieldMode, 2, kW * kH);  // field pairs, decoded
        std::memset(lf.mbSliceIndex, 0, kW * kH * sizeof(uint16_t));
        std::memset(lf.mbStatus, 0, kW * kH);
        PictureBuffer& b = pic->pictureBuffer;
        for (uint32_t y = 0; y < 16 * kH; ++y)
            std::memset(b.lumaOrigin + y * b.lumaStride, 7, 16 * kW);
    }
    void TearDown() override {
        LoopFilterDestroy(&lf);
        DestroyPicture(pic);
        BlockPoolDestroy(&blocks);
    }
    uint8_t LumaOf(uint32_t raster) const {
        const PictureBuffer& b = pic->pictureBuffer;
        return b.lumaOrigin[(16 * (raster / kW) + 15) * b.lumaStride + 16 * (raster % kW) + 15];
    }
};

TEST_F(PairPicture, ARunOfThePairOrderIsConcealedWhereItsMacroblocksSit) {
    // Pair-order addresses 5 to 8: the bottom of pair 2 and pairs 3 and the top of pair 4,
    // which sit at macroblocks 5 (row 1, column 2), 6 and 9 (column 0 of rows 2 and 3) and 7
    // (row 2, column 1).
    ConcealPairOrderRun(&lf, pic, kW, 5, 8, nullptr);
    const std::set<uint32_t> sits = {5, 6, 7, 9};
    for (uint32_t m = 0; m < kW * kH; ++m) {
        SCOPED_TRACE("macroblock " + std::to_string(m));
        const bool concealed = sits.count(m) != 0;
        EXPECT_EQ(LumaOf(m), concealed ? 128 : 7);
        EXPECT_EQ(lf.mbStatus[m], concealed ? kMbReconstructed : 0);
        EXPECT_EQ(lf.mbSliceIndex[m], concealed ? lf.sliceInfoCapacity - 1 : 0);
        // A concealed macroblock is a frame macroblock of its pair.
        EXPECT_EQ(lf.mbFieldMode[m], concealed ? 1 : 2);
    }
    EXPECT_EQ(lf.sliceInfo[lf.sliceInfoCapacity - 1].disableIdc, 1);
    // The grid keeps the motion of pair-order address 9 (decoded), though macroblock 9 is
    // concealed; address 8 (concealed) gets no motion.
    for (uint32_t a = 0; a < kW * kH; ++a) {
        SCOPED_TRACE("address " + std::to_string(a));
        const bool concealed = a >= 5 && a <= 8;
        EXPECT_EQ(pic->motion.motionGrid[a],
                  concealed ? pic->motion.defaultRecordByField[1] : &decoded);
    }
}

}  // namespace
}  // namespace zx
