// The planes of 4x4 and 8x8 block sums of a reference: every sum over the padded plane matches
// its block on both roads, new content (re-armed cache) gets new sums, another plane gets none.
#include "encoder/motion/block_sum_plane.h"

#include <gtest/gtest.h>

#include "encoder/pred/planar_impl.h"
#include "tests/encoder/inter_fixture.h"
#include "tests/support/simd_switch.h"

namespace zx {
namespace {

using enc_test::RefPicture;

// The plane of a picture whose half-sample planes (and padded border) are built.
const BlockSumPlane* SumsOf(Picture* pic) {
    planar::EnsurePlanesBuilt(pic);
    const PlanarLumaPlanes planes = planar::PlanesOf(pic);
    return EnsureBlockSums(pic->pictureBuffer.halfPelCache[0], planes.plane[0], planes.stride);
}

// Every sum of the plane against its 4x4 block; the count of mismatches.
uint32_t Mismatches(Picture* pic, const BlockSumPlane& s) {
    const PlanarLumaPlanes planes = planar::PlanesOf(pic);
    uint32_t bad = 0;
    for (int32_t y = -kBlockSumMargin; y < s.yEnd; ++y) {
        for (int32_t x = -kBlockSumMargin; x < s.xEnd; ++x) {
            uint32_t sum = 0;
            for (int32_t i = 0; i < 4; ++i)
                for (int32_t j = 0; j < 4; ++j)
                    sum += planes.plane[0][ptrdiff_t{y + i} * planes.stride + x + j];
            bad += s.origin[ptrdiff_t{y} * s.stride + x] != sum;
        }
    }
    // The 8x8 sums, where their four 4x4 sums lie in the plane.
    for (int32_t y = -kBlockSumMargin; y < s.yEnd - 4; ++y) {
        for (int32_t x = -kBlockSumMargin; x < s.xEnd - 4; ++x) {
            const uint16_t* t = s.origin + ptrdiff_t{y} * s.stride + x;
            const ptrdiff_t down = 4 * ptrdiff_t{s.stride};
            bad += s.eights[ptrdiff_t{y} * s.stride + x] != t[0] + t[4] + t[down] + t[down + 4];
        }
    }
    return bad;
}

TEST(BlockSumPlane, EverySumMatchesItsBlockOnBothRoads) {
    // Widths of one and of several of the SSE2 form's strips (the last one short or not).
    for (const uint32_t w : {16u, 48u, 224u, 400u}) {
        for (const int road : {0, 1}) {
            test::SimdSwitch sw(road);
            RefPicture ref(w, 32, 11 + w, road == 1);
            const BlockSumPlane* s = SumsOf(&ref.pic);
            ASSERT_NE(s, nullptr) << w;
            // The search's reach: 19 samples left and above, 21 right, 14 below the picture.
            EXPECT_GE(s->xEnd, static_cast<int32_t>(ref.b().alignedWidth) + 22);
            EXPECT_GE(s->yEnd, static_cast<int32_t>(ref.b().alignedHeight) + 15);
            EXPECT_EQ(Mismatches(&ref.pic, *s), 0u) << w << " road " << road;
        }
    }
}

TEST(BlockSumPlane, NewContentGetsNewSumsAndAnotherPlaneNone) {
    RefPicture ref(64, 48, 5);
    const BlockSumPlane* s = SumsOf(&ref.pic);
    ASSERT_NE(s, nullptr);
    const uint16_t before = s->origin[ptrdiff_t{20} * s->stride + 30];
    // The same picture with new samples: the cache is re-armed as a new reference's is.
    PictureBuffer& b = ref.b();
    for (uint32_t y = 0; y < b.alignedHeight; ++y)
        for (uint32_t x = 0; x < b.alignedWidth; ++x)
            b.lumaOrigin[ptrdiff_t{y} * b.lumaStride + x] ^= 0x5A;
    MarkHalfPelCacheUnbuilt(b.halfPelCache[0]);
    s = SumsOf(&ref.pic);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->origin[ptrdiff_t{20} * s->stride + 30], before);
    EXPECT_EQ(Mismatches(&ref.pic, *s), 0u);
    EXPECT_EQ(EnsureBlockSums(b.halfPelCache[0], b.lumaOrigin + 1, b.lumaStride), nullptr);
    EXPECT_EQ(EnsureBlockSums(b.halfPelCache[0], b.lumaOrigin, 2 * b.lumaStride), nullptr);
}

}  // namespace
}  // namespace zx
