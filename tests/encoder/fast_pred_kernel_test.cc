// The SSE2 predictions of the fast path against their plain equivalents: the bi-predicted block
// against two blocked predictions and their average, and the macroblock prediction into a caller
// buffer against the planar macroblock driver on every layout of a skipped or direct candidate.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>

#include "encoder/motion/block_pred.h"
#include "encoder/motion/sad.h"
#include "encoder/pred/planar_pred.h"
#include "inter/half_sample_planes.h"
#include "tests/encoder/inter_fixture.h"
#include "tests/support/simd_switch.h"

namespace zx {
namespace {

using enc_test::MbFixture;
using enc_test::RefPicture;

// The horizontal part goes in the low 16 bits, the vertical in the high 16. Narrowing x first
// keeps the sign bits of a negative x out of y: Pack(7, -5) is 0xFFFB0007.
uint32_t Pack(int x, int y) {
    return static_cast<uint32_t>(static_cast<uint16_t>(x)) | static_cast<uint32_t>(y) << 16;
}

int RandomComponent(std::mt19937& rng) {
    switch (rng() % 3) {
        case 0:
            return static_cast<int>(rng() % 33) - 16;
        case 1:
            return static_cast<int>(rng() % 257) - 128;
        default:  // far outside: the clamp at -19 and width16 + 2
            return rng() % 2 ? 1100 + static_cast<int>(rng() % 64)
                             : -1100 - static_cast<int>(rng() % 64);
    }
}

// Height in the high byte and width in the low one, so 0x0810 is 16 wide and 8 high.
constexpr uint16_t kSizes[7] = {0x1010, 0x0810, 0x1008, 0x0808, 0x0408, 0x0804, 0x0404};

// 1400 rounds give each of the seven sizes 200 turns. The plain road predicts both lists and
// averages them, and the planar call must give the same 256 bytes.
TEST(BiBlockPlanar, EqualsTwoBlockedPredictionsAveragedOnEverySize) {
    // Different geometry per list; one reference of extreme samples (0/255 averages).
    RefPicture ref0(64, 48, 31), ref1(48, 64, 32, true);
    std::mt19937 rng(11);
    for (int iter = 0; iter < 1400; ++iter) {
        const uint16_t size = kSizes[iter % 7];
        const int w = size & 0xFF, h = size >> 8;
        // The two periods mix the references: usually one from each, both the same when only one
        // condition holds, and swapped when the round divides by 15. Neither period shares a
        // factor with 7, so each size meets every pairing.
        Picture* r0 = iter % 5 == 0 ? &ref1.pic : &ref0.pic;
        Picture* r1 = iter % 3 == 0 ? &ref0.pic : &ref1.pic;
        const int mbX = static_cast<int>(rng() % 3), mbY = static_cast<int>(rng() % 3);
        // Offsets are multiples of 4 that keep the block inside the macroblock: for width 8 the
        // remainder 0..8 becomes 0, 4 or 8, and for width 16 it is always 0.
        const int offX = static_cast<int>(rng() % (17 - w)) & ~3;
        const int offY = static_cast<int>(rng() % (17 - h)) & ~3;
        const uint32_t mv0 = Pack(RandomComponent(rng), RandomComponent(rng));
        const uint32_t mv1 = Pack(RandomComponent(rng), RandomComponent(rng));
        alignas(16) uint8_t p0[256], p1[256], want[256], got[256];
        // Both buffers start with the same fill and are compared whole, so a write outside the
        // block shows up as a difference too.
        std::memset(want, 0xC3, sizeof want);
        std::memset(got, 0xC3, sizeof got);
        {
            // The braces confine the plain setting to the expected result.
            test::SimdSwitch plain(0);
            PredictLumaBlockBlocked(r0, &mv0, mbX, mbY, offX, offY, size, p0);
            PredictLumaBlockBlocked(r1, &mv1, mbX, mbY, offX, offY, size, p1);
            AverageBlocks16(want, p0, p1, size);
        }
        PredictBiBlockPlanarSse2(r0, r1, &mv0, &mv1, mbX, mbY, offX, offY, size, got);
        ASSERT_EQ(std::memcmp(got, want, sizeof got), 0)
            << "iteration " << iter << " size " << w << "x" << h;
    }
}

// The planar road measures the prediction rows as it takes them: its SAD of one list's or two
// lists' prediction equals the blocked road's, on every size and at clamped positions.
TEST(PartitionPredictionSad, PlanarEqualsBlockedOnEverySize) {
    RefPicture ref0(64, 48, 41), ref1(48, 64, 42, true);
    std::mt19937 rng(12);
    constexpr uint32_t kStride = 40;
    // 16 rows of 40 bytes plus room for a start offset of up to 7, used below to give the source
    // any alignment: the last sample read is at most byte 7 + 15 * 40 + 15 = 622 of 656.
    alignas(16) uint8_t source[kStride * 16 + 16];
    for (int iter = 0; iter < 1400; ++iter) {
        // Every ninth round uses only 0 and 255, which drives the differences towards their
        // largest values.
        for (uint8_t& v : source)
            v = static_cast<uint8_t>(iter % 9 == 0 ? 255 * (rng() % 2) : rng());
        const uint16_t size = kSizes[iter % 7];
        const int w = size & 0xFF, h = size >> 8;
        Picture* r0 = iter % 5 == 0 ? &ref1.pic : &ref0.pic;
        // A null second reference asks for a one-list prediction. That is every even round; the
        // odd ones use two lists, so both forms meet all sizes.
        Picture* r1 = iter % 2 == 0 ? nullptr : iter % 3 == 0 ? &ref0.pic : &ref1.pic;
        const int mbX = static_cast<int>(rng() % 3), mbY = static_cast<int>(rng() % 3);
        const int offX = static_cast<int>(rng() % (17 - w)) & ~3;
        const int offY = static_cast<int>(rng() % (17 - h)) & ~3;
        const uint32_t mv[2] = {Pack(RandomComponent(rng), RandomComponent(rng)),
                                Pack(RandomComponent(rng), RandomComponent(rng))};
        const uint8_t* at = source + rng() % 8;
        uint32_t want = 0;
        {
            // Both calls have identical arguments, and only this switch makes the first one take
            // the blocked road.
            test::SimdSwitch plain(0);
            want = PartitionPredictionSad(r0, r1, mv, mbX, mbY, offX, offY, size, at, kStride);
        }
        ASSERT_EQ(PartitionPredictionSad(r0, r1, mv, mbX, mbY, offX, offY, size, at, kStride), want)
            << "iteration " << iter << " size " << w << "x" << h << (r1 ? " bi" : " one list");
    }
}

// Averaging a sample with itself gives it back, as (v + v + 1) >> 1 is v, so both calls must
// agree. Vectors far outside the picture are included to test the clamp in the same way.
TEST(BiBlockPlanar, SameReferenceAndVectorIsTheSingleListPrediction) {
    RefPicture ref(48, 48, 41);
    for (const uint32_t mv : {Pack(0, 0), Pack(7, -5), Pack(-2000, 30), Pack(3, 2000)}) {
        alignas(16) uint8_t single[256], bi[256];
        PredictLumaBlockPlanarSse2(&ref.pic, &mv, 1, 1, 0, 0, 0x1010, single);
        PredictBiBlockPlanarSse2(&ref.pic, &ref.pic, &mv, &mv, 1, 1, 0, 0, 0x1010, bi);
        EXPECT_EQ(std::memcmp(single, bi, sizeof bi), 0);
    }
}

// The average of 254 and 255 tells the rounding apart: (254 + 255 + 1) >> 1 is 255, while
// truncation would give 254.
TEST(BiBlockPlanar, RoundsUpAndWritesNothingForOtherSizes) {
    RefPicture low(32, 32, 1), high(32, 32, 2);
    for (RefPicture* r : {&low, &high}) {
        PictureBuffer& b = r->b();
        const uint8_t v = r == &low ? 254 : 255;
        for (uint32_t y = 0; y < b.alignedHeight; ++y)
            std::memset(b.lumaOrigin + ptrdiff_t{y} * b.lumaStride, v, b.alignedWidth);
        // The samples were replaced behind the cache's back, so half-sample planes made from the
        // old ones must not be used again.
        MarkHalfPelCacheUnbuilt(b.halfPelCache[0]);
    }
    const uint32_t mv = 0;
    alignas(16) uint8_t out[256];
    std::memset(out, 0, sizeof out);
    PredictBiBlockPlanarSse2(&low.pic, &high.pic, &mv, &mv, 0, 0, 0, 0, 0x0808, out);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(out[i], (i % 16 < 8 && i / 16 < 8) ? 255 : 0) << i;
    // Each of these has a width or height that no partition has, such as 12 wide for 0x100C or 2
    // high for 0x0208. The buffer must stay as it was.
    for (const uint16_t bad : {0x1000, 0x100C, 0x0C08, 0x0208, 0x0000}) {
        alignas(16) uint8_t keep[256];
        std::memset(keep, 0x77, sizeof keep);
        PredictBiBlockPlanarSse2(&low.pic, &high.pic, &mv, &mv, 0, 0, 0, 0, bad, keep);
        for (uint8_t k : keep) ASSERT_EQ(k, 0x77) << std::hex << bad;
    }
}

// A destination block of pitch 16 with canaries after the luma and the chroma blocks.
struct Blocks {
    // 16 rows of 16 luma samples, then 32 canary bytes.
    alignas(16) uint8_t luma[256 + 32];
    // 8 rows of 16 bytes with both chroma components interleaved, then 32 canary bytes.
    alignas(16) uint8_t chroma[128 + 32];
    // The canaries get the fill as well. Two objects can be compared whole only if they were built
    // with the same fill.
    explicit Blocks(uint8_t fill) {
        std::memset(luma, fill, sizeof luma);
        std::memset(chroma, fill, sizeof chroma);
    }
    // The descriptor points into this object, so it is valid only while the object lives and stays
    // where it is.
    MbPlaneDesc Desc() { return {luma, 16, chroma, 16}; }
};

// The layouts of the fast path's skipped and direct candidates, plus a 4x8 split.
struct Layout {
    const char* name;
    uint16_t shape;
    // Number of partitions that Random fills with motion; it has to fit the shape code.
    uint8_t count;
    uint8_t predCode;
};
constexpr Layout kLayouts[] = {
    {"P_Skip 16x16 L0", kShapeCode16x16, 1, kPredL0},
    {"16x16 L1", kShapeCode16x16, 1, kPredL1},
    {"16x16 bi", kShapeCode16x16, 1, kPredBi},
    {"four 8x8 bi", kShapeCodeAll8x8, 4, kPredBi},
    {"four 8x8 L0", kShapeCodeAll8x8, 4, kPredL0},
    {"four 8x8 L1", kShapeCodeAll8x8, 4, kPredL1},
    {"sixteen 4x4 bi", kShapeCodeAll4x4, 16, kPredBi},
    {"sixteen 4x4 L1", kShapeCodeAll4x4, 16, kPredL1},
    {"eight 4x8 bi", 0x55, 8, kPredBi},
};

class ToBuffer : public ::testing::TestWithParam<Layout> {
protected:
    // 48x48 references of different content (one extreme), so most macroblocks touch an edge.
    RefPicture refs_[2] = {RefPicture(48, 48, 51), RefPicture(48, 32, 52, true)};
    // Fills a fixture with the layout under test and random motion. The fixture borrows the
    // pictures of this class, in opposite order in the two lists, so equal indices mean different
    // pictures and unequal ones the same picture.
    void Random(std::mt19937& rng, MbFixture* f, uint8_t predCode) {
        const Layout& l = GetParam();
        f->Shape(l.shape, l.count);
        f->list0[0] = &refs_[0].pic;
        f->list0[1] = &refs_[1].pic;
        f->list1[0] = &refs_[1].pic;
        f->list1[1] = &refs_[0].pic;
        for (uint32_t i = 0; i < l.count; ++i)
            f->Set(i, predCode, static_cast<uint8_t>(rng() % 2), static_cast<uint8_t>(rng() % 2),
                   static_cast<int16_t>(RandomComponent(rng)),
                   static_cast<int16_t>(RandomComponent(rng)),
                   static_cast<int16_t>(RandomComponent(rng)),
                   static_cast<int16_t>(RandomComponent(rng)));
        f->ctx.mbX = rng() % 3;
        f->ctx.mbY = rng() % 3;
        f->ctx.fieldPic = static_cast<uint8_t>(rng() % 3 == 0);
        // Only a field picture can be a bottom field; a frame keeps 0.
        f->ctx.bottomField = static_cast<uint8_t>(f->ctx.fieldPic && rng() % 2);
        for (RefPicture& r : refs_) r.b().bottomField = static_cast<uint8_t>(rng() % 2);
        // The planes are built before any driver runs, so that the tests can call the SSE2 drivers
        // directly.
        for (RefPicture& r : refs_) EnsureHalfPelPlanesBuilt(r.b().halfPelCache[0]);
    }
};

// Runs the buffer version with the luma flag clear and set, and compares it with the planar
// driver. Then it checks the scratch area: two list predictions for the layouts that gather them,
// untouched bytes for the rest.
TEST_P(ToBuffer, EqualsThePlanarDriverAndKeepsListPredictionsInScratch) {
    const Layout& l = GetParam();
    // The one kind of layout for which the flag suppresses the luma prediction. All others predict
    // the luma whatever the flag says.
    const bool single16 = l.predCode != kPredBi && l.shape == kShapeCode16x16;
    // Bi-predicted 16x16 and four 8x8 layouts leave each list's prediction in the scratch area.
    // Bi-prediction with 4x4 or 4x8 partitions does not.
    const bool gathers = l.predCode == kPredBi && (l.shape == kShapeCode16x16 || l.count == 4);
    std::mt19937 rng(l.shape * 31u + l.predCode);
    for (int iter = 0; iter < 300; ++iter) {
        MbFixture f;
        Random(rng, &f, l.predCode);
        SCOPED_TRACE(::testing::Message() << "iteration " << iter);
        Blocks want(0xA5);
        const MbPlaneDesc dw = want.Desc();
        PredictInterMbPlanarSse2(&f.ctx, &dw);
        for (const uint32_t lumaPresent : {0u, 0x100u}) {
            Blocks got(0xA5);
            // 256 bytes for each list and 16 canary bytes.
            alignas(16) uint8_t scratch[512 + 16];
            std::memset(scratch, 0x3C, sizeof scratch);
            const MbPlaneDesc dg = got.Desc();
            PredictInterMbPlanarToBufferSse2(&f.ctx, &dg, lumaPresent, scratch);
            ASSERT_EQ(std::memcmp(got.chroma, want.chroma, sizeof got.chroma), 0);
            // The caller claims that the luma is already there, so not even the block itself may
            // be written: the fill must survive everywhere.
            if (single16 && lumaPresent) {
                for (uint8_t v : got.luma) ASSERT_EQ(v, 0xA5);
            } else {
                ASSERT_EQ(std::memcmp(got.luma, want.luma, sizeof got.luma), 0) << lumaPresent;
            }
            for (int i = 512; i < 512 + 16; ++i) ASSERT_EQ(scratch[i], 0x3C);
            if (!gathers) {
                for (int i = 0; i < 512; ++i) ASSERT_EQ(scratch[i], 0x3C) << i;
                continue;
            }
            // Each scratch block is that list's single-list prediction of the macroblock.
            for (uint32_t list = 0; list < 2; ++list) {
                // A second fixture with the same references, vectors and position, but with each
                // partition reduced to one list, gives the expected content of that list's scratch
                // block.
                MbFixture g;
                g.Shape(l.shape, l.count);
                for (int k = 0; k < 2; ++k) {
                    g.list0[k] = f.list0[k];
                    g.list1[k] = f.list1[k];
                }
                for (uint32_t i = 0; i < l.count; ++i) {
                    g.ps->parts[i] = f.ps->parts[i];
                    // Relies on the list-1 code following directly after the list-0 code.
                    g.ps->parts[i].predCode = static_cast<uint8_t>(kPredL0 + list);
                    g.motion[i] = f.motion[i];
                }
                g.ps->parts[0].shapeCode = l.shape;
                // The field flags are not copied. Field parity shifts only the chroma vectors, and
                // only the luma is compared here.
                g.ctx.mbX = f.ctx.mbX;
                g.ctx.mbY = f.ctx.mbY;
                Blocks single(0);
                const MbPlaneDesc ds = single.Desc();
                PredictInterMbPlanarSse2(&g.ctx, &ds);
                ASSERT_EQ(std::memcmp(scratch + 256 * list, single.luma, 256), 0) << list;
            }
        }
    }
}

// The fast path's prediction-plus-residual entry: the SSE2 road (the prediction into the
// candidate's buffer) and the plain road (motion compensation on the blocked layout, which
// predicts the luma whatever the flag says) leave the same prediction and residual.
TEST_P(ToBuffer, ResidualEntryAgreesOnBothRoads) {
    const Layout& l = GetParam();
    const bool single16 = l.predCode != kPredBi && l.shape == kShapeCode16x16;
    std::mt19937 rng(l.shape * 17u + l.predCode);
    RefPicture current(48, 48, 77);
    for (int iter = 0; iter < 100; ++iter) {
        MbFixture f;
        Random(rng, &f, l.predCode);
        f.ctx.picture = &current.pic;
        // The source is addressed as a frame below, so the random field flags are cleared.
        f.ctx.fieldPic = f.ctx.bottomField = 0;
        SCOPED_TRACE(::testing::Message() << "iteration " << iter);
        const PictureBuffer& cb = current.b();
        // A macroblock is 16 luma rows but 8 chroma rows high. Across, both planes advance 16
        // bytes, since the chroma components are interleaved.
        const MbPlaneDesc source{
            cb.lumaOrigin + 16 * f.ctx.mbY * cb.lumaStride + 16 * f.ctx.mbX, cb.lumaStride,
            cb.chromaOrigin + 8 * f.ctx.mbY * cb.chromaStride + 16 * f.ctx.mbX, cb.chromaStride};
        Blocks want(0);
        const MbPlaneDesc dw = want.Desc();
        PredictInterMbPlanarSse2(&f.ctx, &dw);
        // With the flag set the SSE2 road keeps a 16-wide single-list luma already in place.
        const uint32_t lumaPresent = single16 && iter % 2 ? 0x100u : 0u;
        alignas(16) int16_t lumaRes[2][256];
        alignas(16) int16_t chromaRes[2][128];
        Blocks pred[2] = {Blocks(0x11), Blocks(0x11)};
        for (int road = 0; road < 2; ++road) {
            test::SimdSwitch sw(road);
            // With the flag set the SSE2 road does not write the luma, so it must be in place
            // before the call; otherwise the 0x11 fill would be taken as the prediction.
            if (lumaPresent) std::memcpy(pred[road].luma, want.luma, 256);
            alignas(16) uint8_t scratch[512];
            const MbPlaneDesc pd = pred[road].Desc();
            // Pitches are in bytes: 32 for a row of 16 residuals of 16 bits.
            const MbPlaneDesc rd{reinterpret_cast<uint8_t*>(lumaRes[road]), 32,
                                 reinterpret_cast<uint8_t*>(chromaRes[road]), 32};
            PredictInterMbResidualToBuffer(&f.ctx, &source, &pd, &rd, lumaPresent, scratch);
        }
        for (int road = 0; road < 2; ++road) {
            ASSERT_EQ(std::memcmp(pred[road].luma, want.luma, 256), 0) << road;
            ASSERT_EQ(std::memcmp(pred[road].chroma, want.chroma, 128), 0) << road;
        }
        ASSERT_EQ(std::memcmp(lumaRes[0], lumaRes[1], sizeof lumaRes[0]), 0);
        ASSERT_EQ(std::memcmp(chromaRes[0], chromaRes[1], sizeof chromaRes[0]), 0);
        // Agreement alone would miss an error common to both roads, so the chroma residual is also
        // checked against source minus prediction.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(chromaRes[1][16 * y + x],
                          source.chroma[y * source.chromaPitch + x] - want.chroma[16 * y + x]);
    }
    // The plain road predicts the luma even when the flag says it is present.
    MbFixture f;
    Random(rng, &f, l.predCode);
    f.ctx.picture = &current.pic;
    f.ctx.fieldPic = f.ctx.bottomField = 0;
    Blocks want(0), got(0x11);
    // The expected prediction itself serves as the source of the last call, so a correct
    // prediction leaves a residual of 0 everywhere.
    const MbPlaneDesc dw = want.Desc(), dg = got.Desc();
    PredictInterMbPlanarSse2(&f.ctx, &dw);
    alignas(16) int16_t lumaRes[256];
    alignas(16) int16_t chromaRes[128];
    const MbPlaneDesc rd{reinterpret_cast<uint8_t*>(lumaRes), 32,
                         reinterpret_cast<uint8_t*>(chromaRes), 32};
    {
        test::SimdSwitch plain(0);
        // The plain road is called without a scratch buffer. The 0x11 fill is wrong on purpose: if
        // the flag were obeyed, it would remain in got.
        PredictInterMbResidualToBuffer(&f.ctx, &dw, &dg, &rd, 0x100u, nullptr);
    }
    ASSERT_EQ(std::memcmp(got.luma, want.luma, 256), 0);
    for (int16_t v : lumaRes) ASSERT_EQ(v, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ToBuffer, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& p) {
                             // Test names may hold only letters, digits and underscores, so "four
                             // 8x8 bi" becomes "four_8x8_bi". The names must also stay distinct
                             // after this replacement.
                             std::string n = p.param.name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
}  // namespace zx
