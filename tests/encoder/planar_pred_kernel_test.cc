// The planar prediction driver against the general motion compensation on the blocked layout:
// random macroblocks over every shape, list, reference, quarter-sample position, chroma
// fraction, picture edge and field parity must predict the same bytes, and neither may write
// outside the macroblock's blocks. Then the prediction-plus-residual entry and the skipped
// candidate's reconstruction on both roads, and the macroblock's prediction cache: every layout
// of one motion field predicts the same samples, so a trial may take an earlier one's, whole or
// partition by partition.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "encoder/mb/mb_coding.h"
#include "encoder/pred/planar_pred.h"
#include "tests/encoder/inter_fixture.h"
#include "tests/support/simd_switch.h"

namespace zx {
namespace {

using enc_test::MbFixture;
using enc_test::RefPicture;

// A destination block of pitch 16 with canaries after the luma and the chroma blocks.
struct Blocks {
    // Sixteen rows of 16 luma bytes make 256, and eight rows of 16 chroma bytes make 128; the
    // extra 32 bytes in each array keep the fill value unless a kernel writes past its block.
    alignas(16) uint8_t luma[256 + 32];
    alignas(16) uint8_t chroma[128 + 32];
    explicit Blocks(uint8_t fill) {
        std::memset(luma, fill, sizeof luma);
        std::memset(chroma, fill, sizeof chroma);
    }
    // The descriptor points into this object, so it may be used only while the Blocks it came from
    // is alive.
    MbPlaneDesc Desc() { return {luma, 16, chroma, 16}; }
};

// The vector of one list: mostly near the block, sometimes far outside the picture.
int16_t RandomComponent(std::mt19937& rng) {
    // Components are in quarter samples: the first case stays within 4 samples, the second within
    // 32 and the default within 128. The third lands 225 to 240 samples away, past any edge of a
    // 48-sample picture.
    switch (rng() % 4) {
        case 0:
            return static_cast<int16_t>(static_cast<int>(rng() % 33) - 16);
        case 1:
            return static_cast<int16_t>(static_cast<int>(rng() % 257) - 128);
        case 2:
            // The negative arm is computed in unsigned arithmetic and wraps; the cast to int16_t
            // brings it back, so a remainder of 63 gives -963.
            return static_cast<int16_t>(rng() % 2 ? 900 + rng() % 64 : -900 - rng() % 64);
        default:
            return static_cast<int16_t>(static_cast<int>(rng() % 1025) - 512);
    }
}

uint16_t RandomShape(std::mt19937& rng) {
    // Three draws in five name a large shape and the other two take any code from 0 to 255, so the
    // large shapes are not lost among the 256 codes.
    switch (rng() % 5) {
        case 0:
            return kShapeCode16x16;
        case 1:
            return kShapeCode16x8;
        case 2:
            return kShapeCode8x16;
        default:
            return static_cast<uint16_t>(rng() % 256);
    }
}

// Holds the reference pictures that the macroblocks point to. RandomMb also rewrites their field
// parity, so a macroblock must be predicted before the next RandomMb call. gtest builds a new
// fixture for each test, so parity does not carry over between tests.
class PlanarDriver : public ::testing::Test {
protected:
    // 48x48 references: most macroblocks touch an edge.
    RefPicture refs_[3] = {RefPicture(48, 48, 11), RefPicture(48, 48, 12),
                           RefPicture(48, 48, 13, true)};
    // Fills the macroblock from the generator alone, so the seed and the number of earlier draws
    // determine the case. Both predictors then read the same fixture, which makes their outputs
    // comparable.
    void RandomMb(std::mt19937& rng, MbFixture* f) {
        const uint16_t shape = RandomShape(rng);
        const uint8_t n = enc_test::ShapePartitionCount(shape);
        f->Shape(shape, n);
        for (int l = 0; l < 3; ++l) {
            // List 1 holds the same pictures in reverse: index 0 names different pictures in the
            // two lists, while index 1 names refs_[1] in both.
            f->list0[l] = &refs_[l].pic;
            f->list1[l] = &refs_[2 - l].pic;
        }
        for (uint32_t i = 0; i < n; ++i) {
            // This relies on the three prediction codes being consecutive from kPredL0. Set
            // receives an index and a vector for both lists whatever the code, so a single-list
            // partition also carries values for the other list.
            const uint32_t pc = kPredL0 + rng() % 3;
            f->Set(i, pc, static_cast<uint8_t>(rng() % 3), static_cast<uint8_t>(rng() % 3),
                   RandomComponent(rng), RandomComponent(rng), RandomComponent(rng),
                   RandomComponent(rng));
        }
        f->ctx.picture = &refs_[0].pic;  // the current picture's bounds
        // A 48x48 picture is three macroblocks each way, so only position (1, 1) touches no edge.
        f->ctx.mbX = rng() % 3;
        f->ctx.mbY = rng() % 3;
        f->ctx.fieldPic = static_cast<uint8_t>(rng() % 3 == 0);
        // Bottom parity is drawn only for field pictures. The references get their own parity
        // below, independent of this one, so equal and opposite parities both occur.
        f->ctx.bottomField = static_cast<uint8_t>(f->ctx.fieldPic && rng() % 2);
        for (RefPicture& r : refs_) r.b().bottomField = static_cast<uint8_t>(rng() % 2);
    }
};

TEST_F(PlanarDriver, MatchesMotionCompensationOnRandomMacroblocks) {
    std::mt19937 rng(2024);
    for (int iter = 0; iter < 3000; ++iter) {
        MbFixture f;
        RandomMb(rng, &f);
        // Both destinations start from the same fill, so bytes that neither predictor writes
        // compare equal.
        Blocks planar(0xA5), general(0xA5);
        const MbPlaneDesc dp = planar.Desc(), dg = general.Desc();
        PredictInterMbPlanarSse2(&f.ctx, &dp);
        {
            // The inner scope limits the switch to the general prediction, which is the reference
            // result here.
            test::SimdSwitch plain(0);
            MotionCompensateMb(&f.ctx, &dg);
        }
        SCOPED_TRACE(::testing::Message()
                     << "iteration " << iter << ", shape " << f.ps->parts[0].shapeCode << ", mb ("
                     << f.ctx.mbX << ", " << f.ctx.mbY << "), field " << int{f.ctx.fieldPic}
                     << int{f.ctx.bottomField});
        for (int i = 0; i < 256 + 32; ++i)
            ASSERT_EQ(planar.luma[i], general.luma[i]) << "luma " << i;
        for (int i = 0; i < 128 + 32; ++i)
            ASSERT_EQ(planar.chroma[i], general.chroma[i]) << "chroma " << i;
        // The comparison above would also pass if both predictors wrote the same bytes past the
        // block, so the tail is checked against the fill itself.
        for (int i = 256; i < 256 + 32; ++i) ASSERT_EQ(planar.luma[i], 0xA5);
        for (int i = 128; i < 128 + 32; ++i) ASSERT_EQ(planar.chroma[i], 0xA5);
    }
}

TEST_F(PlanarDriver, ChromaFractionsOfZeroMatchMotionCompensationInsideThePicture) {
    // Vectors whose chroma fractions are zero in x, in y or both, on a picture large enough for
    // the blocks to lie inside it.
    RefPicture big(96, 96, 21);
    std::mt19937 rng(5);
    for (int iter = 0; iter < 1500; ++iter) {
        MbFixture f;
        const uint16_t shape = RandomShape(rng);
        const uint8_t n = enc_test::ShapePartitionCount(shape);
        f.Shape(shape, n);
        // Only index 0 is filled in either list, so the Set call below must pass reference 0 for
        // both.
        f.list0[0] = f.list1[0] = &big.pic;
        const auto component = [&](bool whole) {
            // Chroma has half the luma resolution, so a quarter-sample luma vector counts eighths
            // of a chroma sample. With v = 3 the whole form gives 24, exactly 3 chroma samples,
            // and the other gives 7, a fraction of 7/8. An odd value never has a zero fraction.
            const int v = static_cast<int>(rng() % 9) - 4;
            return static_cast<int16_t>(whole ? 8 * v : 2 * v + 1);
        };
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t kind = rng() % 3;  // 0 whole x, 1 whole y, 2 both
            f.Set(i, kPredL0 + rng() % 3, 0, 0, component(kind != 1), component(kind != 0),
                  component(kind != 1), component(kind != 0));
        }
        f.ctx.picture = &big.pic;
        // The block covers luma 32 to 47 of 96 and vectors reach at most 9 quarter samples or 8
        // whole samples, so no reference block gets near an edge.
        f.ctx.mbX = f.ctx.mbY = 2;
        Blocks planar(0xA5), general(0xA5);
        const MbPlaneDesc dp = planar.Desc(), dg = general.Desc();
        PredictInterMbPlanarSse2(&f.ctx, &dp);
        {
            test::SimdSwitch plain(0);
            MotionCompensateMb(&f.ctx, &dg);
        }
        ASSERT_EQ(std::memcmp(planar.luma, general.luma, sizeof planar.luma), 0) << iter;
        ASSERT_EQ(std::memcmp(planar.chroma, general.chroma, sizeof planar.chroma), 0) << iter;
    }
}

TEST_F(PlanarDriver, ZeroVectorCopiesTheCoLocatedBlocksAndNoPartitionWritesNothing) {
    MbFixture f;
    f.list0[0] = &refs_[0].pic;
    // The current picture differs from the reference, so a prediction taken from the wrong one
    // would not match.
    f.ctx.picture = &refs_[1].pic;
    f.ctx.mbX = 1;
    f.ctx.mbY = 2;
    f.Shape(kShapeCode16x16, 1);
    f.Set(0, kPredL0, 0, kRefIdxUnused, 0, 0);
    Blocks out(0);
    const MbPlaneDesc d = out.Desc();
    PredictInterMbPlanarSse2(&f.ctx, &d);
    const PictureBuffer& b = refs_[0].b();
    // Macroblock (1, 2) starts at luma column 16 and row 32. Its chroma starts at row 16 but still
    // at byte 16, because both chroma components share a row.
    for (int y = 0; y < 16; ++y)
        ASSERT_EQ(std::memcmp(out.luma + 16 * y, b.lumaOrigin + (32 + y) * b.lumaStride + 16, 16),
                  0);
    for (int y = 0; y < 8; ++y)
        ASSERT_EQ(
            std::memcmp(out.chroma + 16 * y, b.chromaOrigin + (16 + y) * b.chromaStride + 16, 16),
            0);
    // The shape code still says 16x16, so this checks that the partition count decides whether
    // anything is predicted.
    f.ps->partCount = 0;
    Blocks untouched(0x5A);
    const MbPlaneDesc du = untouched.Desc();
    PredictInterMbPlanarSse2(&f.ctx, &du);
    for (uint8_t v : untouched.luma) ASSERT_EQ(v, 0x5A);
}

TEST_F(PlanarDriver, ResidualEntryAndSkipReconstructionAgreeOnBothRoads) {
    std::mt19937 rng(7);
    RefPicture current(48, 48, 99);
    for (int iter = 0; iter < 200; ++iter) {
        MbFixture f;
        RandomMb(rng, &f);
        // RandomMb may have chosen a field picture, but the source below is addressed with the
        // frame stride, so the flags are cleared before it is built.
        f.ctx.fieldPic = f.ctx.bottomField = 0;
        const PictureBuffer& cb = current.b();
        const MbPlaneDesc source{
            cb.lumaOrigin + 16 * f.ctx.mbY * cb.lumaStride + 16 * f.ctx.mbX, cb.lumaStride,
            cb.chromaOrigin + 8 * f.ctx.mbY * cb.chromaStride + 16 * f.ctx.mbX, cb.chromaStride};
        alignas(16) int16_t lumaRes[2][256];
        alignas(16) int16_t chromaRes[2][128];
        Blocks pred[2] = {Blocks(0), Blocks(0)};
        // The fill differs from that of pred, so a byte left unwritten in both would show up in
        // the comparisons below.
        Blocks recon[2] = {Blocks(1), Blocks(1)};
        for (int road = 0; road < 2; ++road) {
            test::SimdSwitch sw(road);
            const MbPlaneDesc pd = pred[road].Desc();
            // The descriptor takes byte pointers and byte pitches: 16 residuals of two bytes each
            // make a row of 32.
            const MbPlaneDesc rd{reinterpret_cast<uint8_t*>(lumaRes[road]), 32,
                                 reinterpret_cast<uint8_t*>(chromaRes[road]), 32};
            PredictInterMbResidualDesc(&f.ctx, &source, &pd, &rd);
            EXPECT_EQ(ReconstructInterMbEnc(&f.ctx, nullptr, nullptr, recon[road].luma,
                                            recon[road].chroma),
                      0);
        }
        ASSERT_EQ(std::memcmp(lumaRes[0], lumaRes[1], sizeof lumaRes[0]), 0) << iter;
        ASSERT_EQ(std::memcmp(chromaRes[0], chromaRes[1], sizeof chromaRes[0]), 0) << iter;
        ASSERT_EQ(std::memcmp(recon[0].luma, pred[0].luma, 256), 0);
        ASSERT_EQ(std::memcmp(recon[1].chroma, pred[1].chroma, 128), 0);
        // Residuals are signed and not clamped: source 10 and prediction 200 must give -190. The
        // source advances by the picture's pitch, the prediction by 16.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(lumaRes[0][16 * y + x],
                          source.luma[y * source.lumaPitch + x] - pred[0].luma[16 * y + x]);
    }
}

TEST_F(PlanarDriver, EveryLayoutOfOneMotionFieldPredictsTheSameSamplesAndTheCacheServesThem) {
    std::mt19937 rng(31);
    auto cache = std::make_unique<InterResidualCache>();
    for (int iter = 0; iter < 600; ++iter) {
        test::SimdSwitch sw(iter % 2);
        enc_test::EncoderMbFixture f(&refs_[0].pic, &refs_[0].pic, &refs_[2].pic, rng() % 3,
                                     rng() % 3, 3);
        for (int l = 0; l < 3; ++l) {
            f.list0[l] = &refs_[l].pic;
            f.list1[l] = &refs_[2 - l].pic;
        }
        const uint32_t pc = kPredL0 + rng() % 3;
        const auto r0 = static_cast<uint8_t>(rng() % 3), r1 = static_cast<uint8_t>(rng() % 3);
        const int16_t v[4] = {RandomComponent(rng), RandomComponent(rng), RandomComponent(rng),
                              RandomComponent(rng)};
        // All partitions of `shape` carry the field; partition `odd` moves by a quarter sample,
        // partition `odd2` by two.
        const auto layout = [&](uint16_t shape, int odd, int odd2 = -1) {
            const uint8_t n = enc_test::ShapePartitionCount(shape);
            f.ps->parts[0].shapeCode = f.motion[0].shapeCode = shape;
            f.ps->partCount = n;
            for (int i = 0; i < n; ++i) {
                PartitionRecord& p = f.ps->parts[i];
                p.predCode = static_cast<uint8_t>(pc);
                p.refIdxL0 = pc == kPredL1 ? kRefIdxUnused : r0;
                p.refIdxL1 = pc == kPredL0 ? kRefIdxUnused : r1;
                // The default odd2 of -1 matches no partition. With v[0] = 7, odd = 1 and odd2 =
                // 2, four partitions get x components 7, 8, 9 and 7.
                const int16_t d = i == odd ? 1 : i == odd2 ? 2 : 0;
                f.motion[i].mvL0[0] = static_cast<int16_t>(v[0] + d);
                f.motion[i].mvL0[1] = v[1];
                f.motion[i].mvL1[0] = static_cast<int16_t>(v[2] + d);
                f.motion[i].mvL1[1] = v[3];
            }
        };
        // Compares a prediction made without the cache with one that may use it. The fills differ,
        // so a block the cache failed to deliver cannot match by chance. A failed ASSERT leaves
        // only this lambda, and the test goes on to the next layout.
        const auto expectPrediction = [&](const char* what) {
            Blocks direct(0x11), cached(0x22);
            EXPECT_EQ(ReconstructInterMbEnc(&f.mb, nullptr, nullptr, direct.luma, direct.chroma),
                      0);
            PredictInterMbCached(&f.mb, cached.luma, cached.chroma, cache.get());
            ASSERT_EQ(std::memcmp(direct.luma, cached.luma, 256), 0)
                << what << ", iteration " << iter;
            ASSERT_EQ(std::memcmp(direct.chroma, cached.chroma, 128), 0)
                << what << ", iteration " << iter;
        };
        // The cache object outlives the iteration while the macroblock and its field change, so it
        // is emptied here; the entry count checked at the end also starts from this point.
        cache->predictionCount = cache->predictionNext = 0;
        layout(kShapeCode16x16, -1);
        expectPrediction("16x16");
        const uint16_t shape = RandomShape(rng);
        layout(shape, -1);
        expectPrediction("the same field in another layout");
        const int n = enc_test::ShapePartitionCount(shape);
        const int odd = static_cast<int>(rng() % n);
        layout(shape, odd);
        expectPrediction("one partition moved");
        // The second index is offset from odd by 1 to n - 1 and so never equals it: with n = 4 and
        // odd = 3 it is 0, 1 or 2. More than two partitions are needed so that at least one keeps
        // the first field.
        if (n > 2) {
            // Partitions from two earlier fields, and one from neither.
            layout(shape, odd, (odd + 1 + static_cast<int>(rng() % (n - 1))) % n);
            expectPrediction("partitions of two earlier fields and a new one");
        }
        // These shapes have two partitions, so the step above was skipped and only two distinct
        // fields were predicted: the original and the one with a moved partition. Repeating the
        // original must leave the count at 2.
        if (shape == kShapeCode16x8 || shape == kShapeCode8x16) {
            layout(shape, -1);
            expectPrediction("the field seen first, again");
            EXPECT_EQ(cache->predictionCount, 2) << "no new entry for a field seen before";
        }
    }
}

}  // namespace
}  // namespace zx
