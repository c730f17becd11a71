// Macroblock motion compensation and general inter reconstruction against a direct
// evaluation of H.264 8.4.2.2 (interpolation) and 8.4.2.3 (weighted prediction), for frame,
// field-picture and MBAFF field macroblocks, with both kernel selections.
#include "inter/motion_comp.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base/half_pel_cache.h"
#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/picture_buffer.h"
#include "base/simd.h"
#include "inter/inter_recon.h"
#include "inter/mc_context_b.h"
#include "tests/inter/half_pel_cache_model.h"
#include "tests/support/mb_fixture.h"
#include "tests/support/simd_switch.h"

namespace zx {
namespace {

using test::SampleView;
using test::SimdSwitch;

// Sets up one macroblock at a time, runs a reconstruction or prediction driver on it and checks
// the samples it writes. TestPicture supplies seeded reference and current pictures, and McFixture
// holds the context, reference lists, partitions, motion and weights that the driver reads. Most
// checks describe the same partitions a second time as ModelPart entries, let Model compute each
// sample on its own, and hand both results to ExpectPrediction. The remaining ones compare two
// drivers, or compare buffers before and after a call. Lists, position, shape and motion have to
// be in the fixture before the driver runs, and RecordB copies context values at construction, so
// it is built after them.
struct TestPicture {
    Picture pic{};
    TestPicture(uint32_t w, uint32_t h, uint32_t structure, uint32_t seed) {
        EXPECT_EQ(AllocPictureBuffer(w, h, &pic.pictureBuffer, structure), Status::kOk);
        pic.pictureBuffer.decoderOwned = 1;
        // The margins too, so that whole buffers compare alike whatever the heap held.
        std::memset(pic.pictureBuffer.buffer, 0, pic.pictureBuffer.bufferSize);
        // A structure with doubled planes has twice the picture's rows to fill: for h = 64 that is
        // 128 luma and 64 chroma rows, otherwise 64 and 32.
        const uint32_t rows = HasDoubledPlanes(structure) ? 2 * h : h;
        test::FillPlanes(&pic.pictureBuffer, rows, rows / 2, seed);
    }
    // The object owns its planes, so pass it by reference or pointer: a copy would hold the same
    // pointers and free them a second time.
    ~TestPicture() { FreePictureBuffer(&pic.pictureBuffer); }
    PictureBuffer& b() { return pic.pictureBuffer; }
};

// One list of one partition, as the model reads it.
struct ModelList {
    // The caller chooses these views, of a whole frame or of one field, so Model needs no notion
    // of parity. chromaMvY is kept apart from mvY because a reference field of the other parity
    // shifts the chroma vector by two eighths of a line while luma stays as coded.
    SampleView luma;
    SampleView chroma[2];
    int32_t mvX, mvY, chromaMvY;
    uint32_t refIdx;  // for the weights (already halved for MBAFF field macroblocks)
};

// The rectangle is in luma samples relative to the macroblock, and Model halves it for chroma. A
// list that predCode does not use is never read, so tests may leave it as {}.
struct ModelPart {
    int32_t bx, by, w, h;
    uint32_t predCode;
    ModelList list[2];  // by list
};

// Both planes have a pitch of 16. Chroma is eight rows of interleaved pairs, component k of pair x
// lying at 16 * y + 2 * x + k, the same layout as the destination it is compared with.
struct Prediction {
    std::array<uint8_t, 256> luma{};
    std::array<uint8_t, 128> chroma{};
};

// Expected prediction of a macroblock whose top-left lies at (x0, y0) of the reference grid.
Prediction Model(const std::vector<ModelPart>& parts, int32_t x0, int32_t y0,
                 const WeightedPredTable& t) {
    Prediction out;
    // Takes the unrounded choice of lists from predCode and the weights by component: comp 0 is
    // luma, 1 and 2 are the two chroma components. A sample of an unused list arrives as 0 and is
    // ignored.
    auto weigh = [&](const ModelPart& p, int comp, int32_t s0, int32_t s1) {
        const bool luma = comp == 0;
        const int32_t logWD = static_cast<int32_t>(luma ? t.lumaLog2WD : t.chromaLog2WD);
        if (p.predCode == kPredBi) {
            const uint32_t i = p.list[0].refIdx, j = p.list[1].refIdx;
            // Default bi-prediction is the rounded mean, (100 + 50 + 1) >> 1 = 75. It needs no
            // clip, as the mean of two 8-bit samples stays within 8 bits.
            if (t.biMode == 0) return (s0 + s1 + 1) >> 1;
            // The shift is one more than logWD because two weighted samples are summed. With
            // samples 100 and 50, weights 43 and 21, logWD 5 and no offsets: (4300 + 1050 + 32) >>
            // 6 = 84. The two offsets are averaged, rounding up, after the shift.
            const int32_t v = ((s0 * t.pairWeightL0[i][j][comp] + s1 * t.pairWeightL1[i][j][comp] +
                                (1 << logWD)) >>
                               (logWD + 1)) +
                              ((t.offset[0][i][comp] + t.offset[1][j][comp] + 1) >> 1);
            return test::Clip1(v);
        }
        const int l = p.predCode == kPredL1 ? 1 : 0;
        const int32_t s = l ? s1 : s0;
        // Implicit mode (biMode 2) has weights only for pairs, so a single-list partition passes
        // through unchanged there, as it does when both settings are 0.
        if (!(t.uniFlag || t.biMode == 1)) return s;
        const uint32_t i = p.list[l].refIdx;
        const int32_t w = t.weight[l][i][comp], o = t.offset[l][i][comp];
        // The rounding term would shift by -1 when logWD is 0, hence the separate branch. With s =
        // 100, w = 6, o = -5 and logWD 3 the result is ((600 + 4) >> 3) - 5 = 70.
        const int32_t v = logWD >= 1 ? ((s * w + (1 << (logWD - 1))) >> logWD) + o : s * w + o;
        return test::Clip1(v);
    };
    for (const ModelPart& p : parts) {
        const bool uses[2] = {p.predCode != kPredL1, p.predCode != kPredL0};
        for (int32_t y = p.by; y < p.by + p.h; ++y) {
            for (int32_t x = p.bx; x < p.bx + p.w; ++x) {
                int32_t s[2] = {0, 0};
                for (int l = 0; l < 2; ++l) {
                    if (!uses[l]) continue;
                    const ModelList& m = p.list[l];
                    // Shift and mask split a negative vector consistently: -9 gives -3 whole
                    // samples and fraction 3, since 4 * -3 + 3 = -9. Division would round toward
                    // zero and pair the wrong sample with the fraction.
                    s[l] = test::LumaQpel(m.luma, x0 + x + (m.mvX >> 2), y0 + y + (m.mvY >> 2),
                                          m.mvX & 3, m.mvY & 3);
                }
                out.luma[16 * y + x] = static_cast<uint8_t>(weigh(p, 0, s[0], s[1]));
            }
        }
        // Chroma has half the luma size in both directions, so a 4x4 partition covers 2x2 chroma
        // positions.
        for (int32_t y = p.by / 2; y < (p.by + p.h) / 2; ++y) {
            for (int32_t x = p.bx / 2; x < (p.bx + p.w) / 2; ++x) {
                for (int k = 0; k < 2; ++k) {
                    int32_t s[2] = {0, 0};
                    for (int l = 0; l < 2; ++l) {
                        if (!uses[l]) continue;
                        const ModelList& m = p.list[l];
                        // The luma vector is used unscaled: a quarter of a luma sample is an
                        // eighth of a chroma sample, so three bits are the fraction. -9 becomes -2
                        // whole samples and 7 eighths.
                        s[l] = test::ChromaEighth(m.chroma[k], x0 / 2 + x + (m.mvX >> 3),
                                                  y0 / 2 + y + (m.chromaMvY >> 3), m.mvX & 7,
                                                  m.chromaMvY & 7);
                    }
                    out.chroma[16 * y + 2 * x + k] =
                        static_cast<uint8_t>(weigh(p, 1 + k, s[0], s[1]));
                }
            }
        }
    }
    return out;
}

using McFixture = test::MbFixture;

// Describes a reference read as a whole frame. With no field parity involved the chroma vector
// equals the luma one, which is why mvY is given twice. refIdx only selects weights here; the
// caller has already chosen the picture.
ModelList FrameList(TestPicture& ref, int32_t mvX, int32_t mvY, uint32_t refIdx) {
    PictureBuffer& b = ref.b();
    const int32_t rows = static_cast<int32_t>(b.chromaAlignedHeight);
    return {test::FrameLuma(b),
            {test::ChromaComponent(b, 0, false, false, rows),
             test::ChromaComponent(b, 1, false, false, rows)},
            mvX,
            mvY,
            mvY,
            refIdx};
}

// Compares 16 luma rows and 8 rows of interleaved chroma, stepping the destination by its own
// pitch, which for a field spans two lines. The count of mismatches is complete, but only the
// first few are printed, so a wholly wrong block does not flood the log.
void ExpectPrediction(const MbDestination& d, const Prediction& want) {
    int bad = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The counter is raised only on a mismatch, because && skips it otherwise; the first
            // three luma differences are printed.
            if (d.luma[y * d.lumaPitch + x] != want.luma[16 * y + x] && ++bad < 4) {
                ADD_FAILURE() << "luma " << x << "," << y << ": "
                              << int{d.luma[y * d.lumaPitch + x]} << " want "
                              << int{want.luma[16 * y + x]};
            }
        }
    }
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The count carries on from luma: after three luma mismatches up to four chroma ones
            // are printed, after seven or more none. The final check on the count fails in each of
            // these cases.
            if (d.chroma[y * d.chromaPitch + x] != want.chroma[16 * y + x] && ++bad < 8) {
                ADD_FAILURE() << "chroma " << x << "," << y << ": "
                              << int{d.chroma[y * d.chromaPitch + x]} << " want "
                              << int{want.chroma[16 * y + x]};
            }
        }
    }
    EXPECT_EQ(bad, 0);
}

TEST(MotionCompensation, EveryFractionAndFarVectorMatchesTheStandard) {
    TestPicture ref(48, 48, kStructureFrame, 1);
    TestPicture cur(48, 48, kStructureFrame, 2);
    // Integer parts inside, near every edge and far outside (+-2^15 quarter samples).
    const int16_t bases[][2] = {{0, 0},     {-12, 8},   {-400, 0},        {0, 400},
                                {-20, -20}, {32764, 4}, {-32768, -32768}, {8, 32764}};
    for (int32_t simd : {0, 1}) {
        SimdSwitch sw(simd);
        for (const auto& base : bases) {
            for (int f = 0; f < 16; ++f) {
                // f walks the sixteen fractions, f / 4 horizontally and f % 4 vertically: f = 7
                // adds 1 and 3. The bases are multiples of four, so what is added is exactly the
                // fraction, also for -12 + 3 = -9. A component based above 32000 is held at its
                // base, so {32764, 4} varies only vertically.
                const int16_t mx = static_cast<int16_t>(base[0] + (base[0] > 32000 ? 0 : f / 4));
                const int16_t my = static_cast<int16_t>(base[1] + (base[1] > 32000 ? 0 : f % 4));
                SCOPED_TRACE(testing::Message() << "simd " << simd << " mv " << mx << "," << my);
                McFixture fx(&cur.pic);
                fx.list0[0] = &ref.pic;
                fx.ctx.mbX = 1;
                fx.ctx.mbY = 1;
                fx.Shape(kShapeCode16x16, 1);
                fx.Set(0, kPredL0, 0, 0, mx, my);
                // Null residuals leave the bare prediction in the picture, which is what the model
                // computes.
                ASSERT_EQ(ReconstructInterMbFrameGeneral(&fx.ctx, nullptr, nullptr), Status::kOk);
                const ModelPart p{0, 0, 16, 16, kPredL0, {FrameList(ref, mx, my, 0), {}}};
                ExpectPrediction(InterMbDestinationFrame(&fx.ctx),
                                 Model({p}, 16, 16, fx.ps->weights));
            }
        }
    }
}

// Random partitions of the given shapes with random prediction codes, vectors and references.
TEST(MotionCompensation, PartitionMixesAndBiPrediction) {
    TestPicture refs[3] = {
        {64, 48, kStructureFrame, 3}, {64, 48, kStructureFrame, 4}, {64, 48, kStructureFrame, 5}};
    TestPicture cur(64, 48, kStructureFrame, 6);
    struct Shape {
        uint16_t code;
        uint8_t count;
        // Luma x, y, width and height within the macroblock, in partition order. The list stays
        // empty for the all-4x4 shape, whose positions come from the kBlock4x4Pel tables instead.
        int32_t rects[16][4];
    };
    const Shape shapes[] = {
        {kShapeCode16x8, 2, {{0, 0, 16, 8}, {0, 8, 16, 8}}},
        {kShapeCode8x16, 2, {{0, 0, 8, 16}, {8, 0, 8, 16}}},
        // Quadrant 0 split into 4x4, the others whole.
        {3,
         7,
         {{0, 0, 4, 4},
          {4, 0, 4, 4},
          {0, 4, 4, 4},
          {4, 4, 4, 4},
          {8, 0, 8, 8},
          {0, 8, 8, 8},
          {8, 8, 8, 8}}},
        {kShapeCodeAll4x4, 16, {}},
    };
    // One generator serves both kernel selections, so the second pass sees new vectors rather than
    // a repeat. That is fine because each result is checked against the model, not against the
    // other pass.
    std::mt19937 rng(9);
    for (int32_t simd : {0, 1}) {
        SimdSwitch sw(simd);
        for (const Shape& s : shapes) {
            for (int trial = 0; trial < 6; ++trial) {
                McFixture fx(&cur.pic);
                fx.list0[0] = &refs[0].pic;
                fx.list0[1] = &refs[1].pic;
                fx.list1[0] = &refs[2].pic;
                fx.list1[1] = &refs[0].pic;  // a picture in both lists
                // A 64x48 picture has 4 by 3 macroblocks, so any of them can be drawn, including
                // those on the borders where vectors leave the picture.
                fx.ctx.mbX = rng() % 4;
                fx.ctx.mbY = rng() % 3;
                fx.Shape(s.code, s.count);
                std::vector<ModelPart> parts;
                for (uint32_t i = 0; i < s.count; ++i) {
                    // The last trial is all bi-predicted (sixteen 4x4 fill the bi list).
                    const uint32_t pc = trial == 5 ? uint32_t{kPredBi} : kPredL0 + rng() % 3;
                    const uint8_t r0 = rng() & 1, r1 = rng() & 1;
                    // Components run from -80 to 80, up to 20 samples each way. Braced
                    // initialisers are evaluated left to right, so the draws reach v in a fixed
                    // order; as plain function arguments their order would be unspecified.
                    const int16_t v[4] = {static_cast<int16_t>(int(rng() % 161) - 80),
                                          static_cast<int16_t>(int(rng() % 161) - 80),
                                          static_cast<int16_t>(int(rng() % 161) - 80),
                                          static_cast<int16_t>(int(rng() % 161) - 80)};
                    fx.Set(i, pc, r0, r1, v[0], v[1], v[2], v[3]);
                    int32_t bx, by, bw, bh;
                    if (s.code == kShapeCodeAll4x4) {
                        bx = kBlock4x4PelX[i], by = kBlock4x4PelY[i], bw = bh = 4;
                    } else {
                        bx = s.rects[i][0], by = s.rects[i][1], bw = s.rects[i][2],
                        bh = s.rects[i][3];
                    }
                    // These choices mirror the reference lists set above and must change with
                    // them: list 0 holds refs[0] and refs[1], list 1 holds refs[2] and refs[0].
                    TestPicture* l0 = r0 ? &refs[1] : &refs[0];
                    TestPicture* l1 = r1 ? &refs[0] : &refs[2];
                    parts.push_back(
                        {bx,
                         by,
                         bw,
                         bh,
                         pc,
                         {FrameList(*l0, v[0], v[1], r0), FrameList(*l1, v[2], v[3], r1)}});
                }
                ASSERT_EQ(ReconstructInterMbFrameGeneral(&fx.ctx, nullptr, nullptr), Status::kOk);
                ExpectPrediction(InterMbDestinationFrame(&fx.ctx),
                                 Model(parts, 16 * fx.ctx.mbX, 16 * fx.ctx.mbY, fx.ps->weights));
            }
        }
    }
}

// Fills the table for 32 references per list and three components. Explicit tables get random
// weights and offsets from -128 to 127; implicit ones (biMode 2) get a fixed denominator, no
// offsets and pair weights that add up to 64. The fixed seed gives equal tables for equal
// arguments.
void FillWeights(WeightedPredTable* t, uint32_t uni, uint32_t biMode, uint32_t logWD,
                 uint32_t seed) {
    std::mt19937 rng(seed);
    t->lumaLog2WD = t->chromaLog2WD = biMode == 2 ? 5 : logWD;
    const uint32_t l = t->lumaLog2WD;
    // Half the denominator, for instance 4 for a log of 3, and 0 for a log of 0, where a shift by
    // -1 would be undefined. Model derives its rounding from the log alone, so these fields have
    // to agree with it.
    t->lumaRound = t->chromaRound = l ? 1u << (l - 1) : 0;
    t->lumaBiRound = t->chromaBiRound = 1u << l;
    t->uniFlag = uni;
    t->biMode = biMode;
    for (int list = 0; list < 2; ++list) {
        for (int r = 0; r < 32; ++r) {
            for (int c = 0; c < 3; ++c) {
                t->weight[list][r][c] = static_cast<int32_t>(rng() % 256) - 128;
                t->offset[list][r][c] = biMode == 2 ? 0 : static_cast<int32_t>(rng() % 256) - 128;
            }
        }
    }
    for (int i = 0; i < 32; ++i) {
        for (int j = 0; j < 32; ++j) {
            for (int c = 0; c < 3; ++c) {
                // w1 ranges from -16 to 79 and its partner from 80 down to -15, so negative
                // weights and weights above 64 both occur.
                const int32_t w1 = static_cast<int32_t>(rng() % 96) - 16;
                // In explicit mode a pair has no weights of its own: the entry for (i, j) repeats
                // the single weights of reference i in list 0 and reference j in list 1.
                // Single-list and paired prediction thus draw on the same numbers.
                t->pairWeightL0[i][j][c] = biMode == 2 ? 64 - w1 : t->weight[0][i][c];
                t->pairWeightL1[i][j][c] = biMode == 2 ? w1 : t->weight[1][j][c];
            }
        }
    }
}

TEST(MotionCompensation, WeightedPredictionExplicitAndImplicit) {
    TestPicture refs[2] = {{48, 32, kStructureFrame, 13}, {48, 32, kStructureFrame, 14}};
    TestPicture cur(48, 32, kStructureFrame, 15);
    struct Case {
        uint32_t uni, biMode, logWD;
    };
    // P with logWD 0 and 3, explicit B, implicit B (single-list jobs stay unweighted).
    const Case cases[] = {{1, 0, 0}, {1, 0, 3}, {0, 1, 6}, {0, 2, 5}, {0, 0, 0}};
    std::mt19937 rng(17);
    for (int32_t simd : {0, 1}) {
        SimdSwitch sw(simd);
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << "simd " << simd << " uni " << k.uni << " bi "
                                            << k.biMode << " logWD " << k.logWD);
            McFixture fx(&cur.pic);
            FillWeights(&fx.ps->weights, k.uni, k.biMode, k.logWD, 100 + k.logWD);
            fx.list0[0] = &refs[0].pic;
            fx.list0[1] = &refs[1].pic;
            // List 1 holds the two pictures in reverse order, which is why the model below picks
            // refs[1 - r1]. The same index then means different pictures in the two lists, and a
            // mix-up of lists changes the samples.
            fx.list1[0] = &refs[1].pic;
            fx.list1[1] = &refs[0].pic;
            fx.ctx.mbX = 1;
            fx.ctx.mbY = 0;
            fx.Shape(3, 7);
            const int32_t rects[7][4] = {{0, 0, 4, 4}, {4, 0, 4, 4}, {0, 4, 4, 4}, {4, 4, 4, 4},
                                         {8, 0, 8, 8}, {0, 8, 8, 8}, {8, 8, 8, 8}};
            std::vector<ModelPart> parts;
            for (uint32_t i = 0; i < 7; ++i) {
                // With uniFlag set only list 0 is used. Otherwise i % 3 steps through three
                // consecutive prediction codes, so each of them falls on at least one of the four
                // 4x4 blocks and on one of the three 8x8 blocks.
                const uint32_t pc = k.uni ? uint32_t{kPredL0} : kPredL0 + i % 3;
                const uint8_t r0 = rng() & 1, r1 = rng() & 1;
                const int16_t v[4] = {static_cast<int16_t>(int(rng() % 81) - 40),
                                      static_cast<int16_t>(int(rng() % 81) - 40),
                                      static_cast<int16_t>(int(rng() % 81) - 40),
                                      static_cast<int16_t>(int(rng() % 81) - 40)};
                fx.Set(i, pc, r0, r1, v[0], v[1], v[2], v[3]);
                TestPicture& l0 = refs[r0];
                TestPicture& l1 = refs[1 - r1];
                ModelPart p{
                    rects[i][0], rects[i][1],
                    rects[i][2], rects[i][3],
                    pc,          {FrameList(l0, v[0], v[1], r0), FrameList(l1, v[2], v[3], r1)}};
                parts.push_back(p);
            }
            ASSERT_EQ(ReconstructInterMbFrameGeneral(&fx.ctx, nullptr, nullptr), Status::kOk);
            ExpectPrediction(InterMbDestinationFrame(&fx.ctx), Model(parts, 16, 0, fx.ps->weights));
        }
    }
}

TEST(MotionCompensation, BottomFieldPictureFromATopFieldReference) {
    // Field pictures of a 32x64 frame store: each view is 32 lines high.
    TestPicture ref(32, 64, kStructureFieldPair, 21);
    TestPicture cur(32, 64, kStructureFieldPair, 22);
    // Turns the 64-line buffers into views of one 32-line field: heights are halved, the vertical
    // bounds become 32 + 2 and 32 - 1, and the clamp tables are set up again once the new values
    // are in place.
    for (PictureBuffer* b : {&ref.b(), &cur.b()}) {
        b->fieldView = 1;
        b->alignedHeight = 32;
        b->chromaAlignedHeight = 16;
        b->refHighBounds[0][2] = 34;
        b->refHighBounds[0][3] = 31;
        InitPictureClampTables(b, b->chromaStride);
    }
    // Only the current picture becomes a bottom field. The reference stays a top field, so the
    // prediction crosses parity and the chroma vector needs its correction.
    cur.b().bottomField = 1;
    for (int32_t simd : {0, 1}) {
        SimdSwitch sw(simd);
        // From field row 16 the three vectors land inside the field, above it (16 - 18 = -2) and
        // below it (16 + 32 = 48, past the last row 31), so both vertical clamps are used.
        for (int16_t mvy : {int16_t{5}, int16_t{-70}, int16_t{130}}) {
            McFixture fx(&cur.pic);
            fx.ctx.fieldPic = 1;
            fx.ctx.bottomField = 1;
            fx.ctx.mbX = 1;
            fx.ctx.mbY = 1;
            fx.list0[0] = &ref.pic;
            fx.Shape(kShapeCode16x16, 1);
            fx.Set(0, kPredL0, 0, 0, 7, mvy);
            ASSERT_EQ(ReconstructInterMbFieldGeneral(&fx.ctx, nullptr, nullptr), Status::kOk);
            const MbDestination d = InterMbDestinationField(&fx.ctx);
            // Field row 1 of the bottom field: frame line 33, pitch two lines.
            EXPECT_EQ(d.luma, cur.b().lumaOrigin + 16 + 33 * cur.b().lumaStride);
            EXPECT_EQ(d.chroma, cur.b().chromaOrigin + 16 + 17 * cur.b().chromaStride);
            // The model reads the top field of the reference, 32 luma and 16 chroma rows. The
            // chroma vector is mvy + 2 because a bottom field refers to a top field here: 5
            // becomes 7 eighths of a chroma line.
            ModelList l{test::FieldLuma(ref.b(), false, 32),
                        {test::ChromaComponent(ref.b(), 0, true, false, 16),
                         test::ChromaComponent(ref.b(), 1, true, false, 16)},
                        7,
                        mvy,
                        mvy + 2,
                        0};
            ExpectPrediction(
                d, Model({ModelPart{0, 0, 16, 16, kPredL0, {l, {}}}}, 16, 16, fx.ps->weights));
        }
    }
}

// The encoder's entry predicts what the decoder's field-form driver predicts outside MBAFF
// pairs: frame pictures, and field pictures with the chroma vector moved across parity, by
// either executor.
TEST(MotionCompensation, EncoderEntryMatchesTheDecoderForms) {
    TestPicture frameRef(32, 64, kStructureFrame, 41);
    TestPicture frameCur(32, 64, kStructureFrame, 42);
    TestPicture fieldRef(32, 64, kStructureFieldPair, 43);
    TestPicture fieldCur(32, 64, kStructureFieldPair, 44);
    for (PictureBuffer* b : {&fieldRef.b(), &fieldCur.b()}) {
        b->fieldView = 1;
        b->alignedHeight = 32;
        b->chromaAlignedHeight = 16;
        b->refHighBounds[0][2] = 34;
        b->refHighBounds[0][3] = 31;
        InitPictureClampTables(b, b->chromaStride);
    }
    // The reference is marked as a bottom field while the current picture stays a top one, so the
    // field half of the test crosses parity.
    fieldRef.b().bottomField = 1;
    for (const bool field : {false, true}) {
        for (int32_t simd : {0, 1}) {
            SimdSwitch sw(simd);
            for (int16_t mvy : {int16_t{5}, int16_t{-70}, int16_t{13}}) {
                SCOPED_TRACE(testing::Message()
                             << "field " << field << " simd " << simd << " mvy " << mvy);
                McFixture fx(field ? &fieldCur.pic : &frameCur.pic);
                fx.ctx.fieldPic = field;
                fx.ctx.mbX = 1;
                fx.ctx.mbY = 1;
                fx.list0[0] = field ? &fieldRef.pic : &frameRef.pic;
                fx.list1[0] = fx.list0[0];
                fx.Shape(kShapeCode16x8, 2);
                fx.Set(0, kPredL0, 0, 0, 7, mvy);
                // The second partition takes both predictions from one picture, since entry 0 of
                // either list is the same, but with different vectors, so the averaging step is
                // exercised too.
                fx.Set(1, kPredBi, 0, 0, -3, static_cast<int16_t>(mvy + 9), 2, -6);
                // The arrays start uninitialised. Comparing them whole is valid because the two
                // 16x8 partitions cover all 256 luma bytes and, from offset 256, all 128 chroma
                // bytes.
                alignas(16) uint8_t got[16 * 16 + 16 * 8], want[16 * 16 + 16 * 8];
                const McDestination g{got, 16, got + 256, 16};
                const MbDestination w{want, 16, want + 256, 16};
                MotionCompensateMb(&fx.ctx, &g);
                ASSERT_EQ(MotionCompensateMbField(&fx.ctx, &w), Status::kOk);
                EXPECT_EQ(0, std::memcmp(got, want, sizeof got));
            }
        }
    }
}

TEST(MotionCompensation, MbaffFieldMacroblockSelectsFieldsByIndexParity) {
    TestPicture ref0(32, 64, kStructureMbaff, 31);
    TestPicture ref1(32, 64, kStructureMbaff, 32);
    TestPicture cur(32, 64, kStructureMbaff, 33);
    struct Case {
        uint8_t refIdx;
        uint8_t bottomMb;
        bool bottomRef;
        int32_t chromaAdjust;
        uint32_t predCode;
    };
    // Index 3: entry 1, the other parity; index 2: entry 1, own parity. A list-1 partition
    // chooses its chroma field by its own index too.
    const Case cases[] = {{3, 0, true, -2, kPredL0},
                          {2, 0, false, 0, kPredL0},
                          {3, 1, false, 2, kPredL0},
                          {0, 1, true, 0, kPredL0},
                          {1, 0, true, -2, kPredL1}};
    for (int32_t simd : {0, 1}) {
        SimdSwitch sw(simd);
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message()
                         << "refIdx " << int{k.refIdx} << " bottom " << int{k.bottomMb});
            McFixture fx(&cur.pic);
            // The weights differ from entry to entry, so looking them up with the full index 3
            // instead of 3 / 2 = 1 would change the samples.
            FillWeights(&fx.ps->weights, 1, 0, 2, 7);  // weights looked up with refIdx / 2
            fx.ctx.fieldMode = 2;
            fx.ctx.bottomField = k.bottomMb;
            fx.ctx.mbX = 0;
            fx.ctx.mbY = 2;  // pair row 1
            fx.list0[0] = &ref0.pic;
            fx.list0[1] = &ref1.pic;
            fx.list1[0] = &ref0.pic;
            fx.list1[1] = &ref1.pic;
            fx.Shape(kShapeCode16x16, 1);
            // Both lists get the same index and vector, so a single description serves the model
            // whichever list predCode selects.
            fx.Set(0, k.predCode, k.refIdx, k.refIdx, -9, 23, -9, 23);
            ASSERT_EQ(ReconstructInterMbFieldGeneral(&fx.ctx, nullptr, nullptr), Status::kOk);
            const MbDestination d = InterMbDestinationField(&fx.ctx);
            EXPECT_EQ(d.luma, cur.b().lumaOrigin + (32 + k.bottomMb) * cur.b().lumaStride);
            // The index counts fields: the upper bits name the frame entry, the lowest bit the
            // parity relative to the current macroblock. Index 3 is entry 1 with the other parity,
            // which for a top macroblock means the bottom field.
            TestPicture& r = k.refIdx / 2 ? ref1 : ref0;
            ModelList l{test::FieldLuma(r.b(), k.bottomRef, 32),
                        {test::ChromaComponent(r.b(), 0, true, k.bottomRef, 16),
                         test::ChromaComponent(r.b(), 1, true, k.bottomRef, 16)},
                        -9,
                        23,
                        23 + k.chromaAdjust,
                        k.refIdx / 2u};
            ModelPart part{0, 0, 16, 16, k.predCode, {l, l}};
            ExpectPrediction(d, Model({part}, 0, 16, fx.ps->weights));
        }
    }
}

// Implicit bi-prediction in a field macroblock of an MBAFF frame weighs by the order counts of
// the fields (H.264 8.4.2.3.1), not by the frame table. Current frame: fields 8 and 9; list 0
// entry 0: fields 4 and 5; list 1 entry 0: fields 16 and 17.
struct FieldWeightCase {
    // Indices are field indices as coded, so 0 is the field of the macroblock's own parity and 1
    // the other one. longTerm1 marks the list 1 picture as long-term.
    uint8_t bottomMb, refIdx0, refIdx1, longTerm1;
    int32_t w0, w1;
};
// The first row worked through: the distances are 8 - 4 = 4 and 16 - 4 = 12. (16384 + 6) / 12 =
// 1365, (4 * 1365 + 32) >> 6 = 85, and 85 >> 2 = 21 is the list 1 weight, leaving 64 - 21 = 43 for
// list 0.
constexpr FieldWeightCase kFieldWeightCases[] = {
    {0, 0, 0, 0, 43, 21},   // 8 between 4 and 16
    {1, 1, 0, 0, 40, 24},   // 9 between 4 and 17
    {0, 1, 1, 0, 48, 16},   // 8 between 5 and 17
    {1, 0, 1, 0, 41, 23},   // 9 between 5 and 16
    {1, 1, 0, 1, 32, 32}};  // a long-term field: default weights

TEST(MotionCompensation, MbaffFieldMacroblockImplicitWeightsUseFieldOrderCounts) {
    TestPicture ref0(32, 64, kStructureMbaff, 35);
    TestPicture ref1(32, 64, kStructureMbaff, 36);
    TestPicture cur(32, 64, kStructureMbaff, 37);
    // Gives the bottom field the count after the top one. The frame takes the top count, so
    // weights computed from frame counts would be the same for all short-term cases and differ
    // from the expected ones in most.
    const auto setPocs = [](Picture& p, int32_t top) {
        p.poc = p.topPoc = top;
        p.bottomPoc = top + 1;
    };
    setPocs(cur.pic, 8);
    setPocs(ref0.pic, 4);
    setPocs(ref1.pic, 16);
    for (int32_t simd : {0, 1}) {
        SimdSwitch sw(simd);
        for (const FieldWeightCase& k : kFieldWeightCases) {
            SCOPED_TRACE(testing::Message()
                         << "simd " << simd << " bottom " << int{k.bottomMb} << " refIdx "
                         << int{k.refIdx0} << "," << int{k.refIdx1});
            // Written for each case because ref1 outlives the loop body; a mark left from the last
            // case would otherwise carry over into the next kernel selection.
            ref1.pic.longTerm = k.longTerm1;
            McFixture fx(&cur.pic);
            FillWeights(&fx.ps->weights, 0, 2, 5, 9);  // a frame table that must not be used
            fx.ctx.fieldMode = 2;
            fx.ctx.bottomField = k.bottomMb;
            fx.ctx.mbX = 0;
            fx.ctx.mbY = 2;
            fx.list0[0] = &ref0.pic;
            fx.list1[0] = &ref1.pic;
            fx.Shape(kShapeCode16x16, 1);
            fx.Set(0, kPredBi, k.refIdx0, k.refIdx1, -9, 23, 6, -5);
            ASSERT_EQ(ReconstructInterMbFieldGeneral(&fx.ctx, nullptr, nullptr), Status::kOk);
            // Builds the model's view of one field. The index is 0 for both lists because field
            // indices 0 and 1 both halve to entry 0.
            const auto fieldList = [](TestPicture& r, bool bottomRef, int16_t mvX, int16_t mvY,
                                      int32_t chromaAdjust) {
                return ModelList{test::FieldLuma(r.b(), bottomRef, 32),
                                 {test::ChromaComponent(r.b(), 0, true, bottomRef, 16),
                                  test::ChromaComponent(r.b(), 1, true, bottomRef, 16)},
                                 mvX,
                                 mvY,
                                 mvY + chromaAdjust,
                                 0};
            };
            // Chroma of a field of the other parity moves a quarter line (H.264 Table 8-9).
            const auto adjust = [&](uint8_t refIdx) {
                return (refIdx & 1) == 0 ? 0 : (k.bottomMb ? 2 : -2);
            };
            // An even index keeps the macroblock's parity and an odd one flips it: bottom
            // macroblock with index 1 gives 1 != 1, so the top field.
            const bool bottom0 = k.bottomMb != (k.refIdx0 & 1);
            const bool bottom1 = k.bottomMb != (k.refIdx1 & 1);
            // Starts from the fixture's table to keep its implicit mode, denominator and zero
            // offsets, and replaces only the pair (0, 0) that the model will look up. The driver
            // still holds the random pair weights, so using them would show.
            WeightedPredTable want = fx.ps->weights;
            for (int c = 0; c < 3; ++c) {
                want.pairWeightL0[0][0][c] = k.w0;
                want.pairWeightL1[0][0][c] = k.w1;
            }
            const ModelPart part{0,
                                 0,
                                 16,
                                 16,
                                 kPredBi,
                                 {fieldList(ref0, bottom0, -9, 23, adjust(k.refIdx0)),
                                  fieldList(ref1, bottom1, 6, -5, adjust(k.refIdx1))}};
            ExpectPrediction(InterMbDestinationField(&fx.ctx), Model({part}, 0, 16, want));
        }
    }
}

TEST(MotionCompensation, UnpredictableListsAreRefusedBeforeAnyWrite) {
    TestPicture ref(32, 32, kStructureFrame, 41);
    TestPicture cur(32, 32, kStructureFrame, 42);
    struct Case {
        const char* what;
        uint16_t shape;
        uint8_t count;
        uint32_t predCode;
        uint8_t refIdx;
        uint8_t fieldMode;
    };
    const Case cases[] = {{"direct not derived", kShapeCode16x16, 1, kPredDirect, 0, 0},
                          {"index past the list", kShapeCode16x16, 1, kPredL0, 40, 0},
                          {"empty list entry", kShapeCode16x16, 1, kPredL0, 1, 0},
                          {"MBAFF index past the list", kShapeCode16x16, 1, kPredL0, 70, 2},
                          {"shape code out of range", 400, 1, kPredL0, 0, 0},
                          {"too many partitions", kShapeCodeAll4x4, 17, kPredL0, 0, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        McFixture fx(&cur.pic);
        fx.list0[0] = &ref.pic;
        fx.ctx.fieldMode = k.fieldMode;
        fx.Shape(k.shape, k.count);
        // All sixteen partitions are made valid first, then partition 0 is overwritten with the
        // values of the case. Each case therefore has a single reason to be refused.
        for (uint32_t i = 0; i < 16; ++i) fx.Set(i, kPredL0, 0, 0, 0, 0);
        fx.Set(0, k.predCode, k.refIdx, 0, 0, 0);
        // A copy of the whole buffer, margins included, so that even a partial prediction written
        // before the refusal is noticed.
        std::vector<uint8_t> before(cur.b().buffer, cur.b().buffer + cur.b().bufferSize);
        // The field driver is needed for the MBAFF case, where the index is halved before the
        // lookup: 70 becomes 35, while 40 would become 20.
        const Status s = k.fieldMode ? ReconstructInterMbFieldGeneral(&fx.ctx, nullptr, nullptr)
                                     : ReconstructInterMbFrameGeneral(&fx.ctx, nullptr, nullptr);
        EXPECT_EQ(s, Status::kBadData);
        EXPECT_EQ(std::memcmp(before.data(), cur.b().buffer, before.size()), 0);
    }
    // No partitions: nothing is touched and no reference is built.
    McFixture fx(&cur.pic);
    fx.Shape(kShapeCode16x16, 0);
    EXPECT_EQ(ReconstructInterMbFrameGeneral(&fx.ctx, nullptr, nullptr), Status::kOk);
    // This also speaks for the refused cases above, which had ref as entry 0 of list 0: checking
    // has to finish before a reference's half-pel cache is created.
    EXPECT_EQ(ref.b().halfPelCache[0]->created, 0);
}

TEST(InterRecon, ResidualIsAddedAfterThePredictionWithWrappingClip) {
    TestPicture ref(32, 128, kStructureFrame, 51);
    TestPicture cur(32, 128, kStructureFrame, 52);
    for (int32_t simd : {0, 1}) {
        SimdSwitch sw(simd);
        for (int component = 0; component < 2; ++component) {
            // Component 0 passes only a luma residual and component 1 only a chroma one, so the
            // plane without a residual must come out as the plain prediction.
            McFixture fx(&cur.pic);
            fx.list0[0] = &ref.pic;
            fx.ctx.mbX = 1;
            fx.ctx.mbY = 7;  // frame line 112, chroma line 56
            fx.Shape(kShapeCode16x16, 1);
            fx.Set(0, kPredL0, 0, 0, 0, 0);  // a copy of the reference macroblock
            alignas(16) int16_t luma[256];
            alignas(16) int16_t chroma[128];
            // 10 and 100 can pass 255 and -10 can fall below 0. 32767 tests the 16-bit sum: on a
            // sample of 0 it stays positive and clips to 255, on a sample of 1 or more it wraps
            // negative and clips to 0.
            const int16_t deltas[4] = {10, -10, 32767, 100};
            for (int i = 0; i < 256; ++i) luma[i] = deltas[i & 3];
            // Shifted by one against luma, so the chroma pattern differs from the luma pattern at
            // each position and swapped residuals would not match.
            for (int i = 0; i < 128; ++i) chroma[i] = deltas[(i + 1) & 3];
            ASSERT_EQ(ReconstructInterMbFrameGeneral(&fx.ctx, component == 0 ? luma : nullptr,
                                                     component == 1 ? chroma : nullptr),
                      Status::kOk);
            const MbDestination d = InterMbDestinationFrame(&fx.ctx);
            EXPECT_EQ(d.luma, cur.b().lumaOrigin + 16 + 112 * cur.b().lumaStride);
            EXPECT_EQ(d.chroma, cur.b().chromaOrigin + 16 + 56 * cur.b().chromaStride);
            const PictureBuffer& r = ref.b();
            auto expect = [](int32_t p, int16_t delta, bool add) {
                if (!add) return p;
                // The narrowing has to come before the clip: 200 + 32767 = 32967 becomes -32569
                // and ends at 0, whereas clipping the full sum would give 255.
                const int16_t s = static_cast<int16_t>(p + delta);
                return s < 0 ? 0 : (s > 255 ? 255 : static_cast<int32_t>(s));
            };
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    const int32_t p = r.lumaOrigin[(112 + y) * r.lumaStride + 16 + x];
                    ASSERT_EQ(d.luma[y * d.lumaPitch + x],
                              expect(p, luma[16 * y + x], component == 0));
                }
            }
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 16; ++x) {
                    const int32_t p = r.chromaOrigin[(56 + y) * r.chromaStride + 16 + x];
                    ASSERT_EQ(d.chroma[y * d.chromaPitch + x],
                              expect(p, chroma[16 * y + x], component == 1));
                }
            }
        }
    }
}

// The second context layout over the same macroblock data as a SliceMbContext.
struct RecordB {
    SliceMbContextB rec{};
    // rec.refLists points at this member, so a RecordB must stay where it was built; a copy would
    // still refer to the lists of the first object.
    Picture* const* lists[2];
    // Borrows the fixture's motion, partitions and lists, so the fixture must outlive the record.
    // Position, field flags and the current picture are copied at this moment, and later changes
    // to fx.ctx do not reach the record.
    explicit RecordB(McFixture& fx) : lists{fx.list0, fx.list1} {
        rec.motionVectors = fx.motion;
        rec.partitions = fx.ps->parts;
        rec.predState = fx.ps.get();
        rec.refLists = lists;
        rec.pictureView = &fx.ctx.picture->pictureBuffer;
        rec.mbX = fx.ctx.mbX;
        rec.mbY = fx.ctx.mbY;
        rec.fieldPicFlag = fx.ctx.fieldPic;
        rec.bottomFieldMb = fx.ctx.bottomField;
        rec.mbaffMode = fx.ctx.fieldMode;
        rec.currentPicture = fx.ctx.picture;
        rec.refMarking = fx.ctx.refMarking;
    }
};

TEST(MotionCompensationB, MatchesTheFirstLayoutWithoutPairCoding) {
    TestPicture refs[2] = {{48, 48, kStructureFrame, 61}, {48, 48, kStructureFrame, 62}};
    TestPicture a(48, 48, kStructureFrame, 63);
    // The same seed as the other destination: whole buffers are compared later, so the samples
    // outside the macroblock have to start out equal.
    TestPicture b(48, 48, kStructureFrame, 63);
    std::mt19937 rng(64);
    for (int32_t simd : {0, 1}) {
        SimdSwitch sw(simd);
        for (uint32_t biMode : {0u, 1u, 2u}) {
            McFixture fx(&a.pic);
            FillWeights(&fx.ps->weights, 0, biMode, 4, 65);
            // The lists hold the two pictures in opposite order, so confusing list 0 with list 1
            // selects another picture for any index.
            fx.list0[0] = fx.list1[1] = &refs[0].pic;
            fx.list0[1] = fx.list1[0] = &refs[1].pic;
            fx.ctx.mbX = 1;
            fx.ctx.mbY = 2;
            fx.Shape(kShapeCodeAll4x4, 16);
            for (uint32_t i = 0; i < 16; ++i) {
                // The order in which these arguments are evaluated is unspecified, so the vectors
                // may differ between compilers. The result does not depend on it, because both
                // layouts read the same stored motion.
                fx.Set(i, kPredL0 + rng() % 3, rng() & 1, rng() & 1,
                       static_cast<int16_t>(int(rng() % 201) - 100),
                       static_cast<int16_t>(int(rng() % 201) - 100),
                       static_cast<int16_t>(int(rng() % 201) - 100),
                       static_cast<int16_t>(int(rng() % 201) - 100));
            }
            alignas(16) int16_t luma[256];
            alignas(16) int16_t chroma[128];
            for (int16_t& v : luma) v = static_cast<int16_t>(int(rng() % 101) - 50);
            for (int16_t& v : chroma) v = static_cast<int16_t>(int(rng() % 101) - 50);
            ASSERT_EQ(ReconstructInterMbFrameGeneral(&fx.ctx, luma, chroma), Status::kOk);
            // Redirects the output to the second picture before the record is built, since RecordB
            // takes the picture and its buffer from the context at construction.
            fx.ctx.picture = &b.pic;
            RecordB r(fx);
            r.rec.lumaResidual = luma;
            r.rec.chromaResidual = chroma;
            ASSERT_EQ(ReconstructInterMbFrameB(&r.rec), Status::kOk);
            EXPECT_EQ(std::memcmp(a.b().buffer, b.b().buffer, a.b().bufferSize), 0)
                << "biMode " << biMode;
        }
    }
}

TEST(MotionCompensationB, PairFieldRecordsUseUnhalvedIndicesAndFrameCaches) {
    TestPicture refs[4] = {{32, 64, kStructureFrame, 71},
                           {32, 64, kStructureFrame, 72},
                           {32, 64, kStructureFrame, 73},
                           {32, 64, kStructureFrame, 74}};
    TestPicture cur(32, 64, kStructureFrame, 75);
    // The decoder allocates with the field height: field bounds 32 + 2 and 32 - 1.
    cur.b().refHighBounds[1][2] = 34;
    cur.b().refHighBounds[1][3] = 31;
    for (bool fieldForm : {true, false}) {
        SCOPED_TRACE(fieldForm ? "field form" : "frame form");
        McFixture fx(&cur.pic);
        FillWeights(&fx.ps->weights, 1, 0, 2, 76);
        for (int i = 0; i < 4; ++i) fx.list0[i] = &refs[i].pic;
        fx.ctx.fieldMode = 2;
        fx.ctx.mbX = 1;
        // The field form counts rows in pairs, so macroblock row 2 is pair row 1 and starts at
        // field row 16; the frame form reaches the same row with 1 * 16.
        fx.ctx.mbY = fieldForm ? 2 : 1;  // both place the block at row 16
        fx.Shape(kShapeCode16x16, 1);
        fx.Set(0, kPredL0, 3, 0, 6, 401);  // far below: clamped to the field bounds
        RecordB r(fx);
        // Both forms write to the destination they are handed, so this place serves only as
        // storage and the comparison reads it back through the same d.
        const MbDestination d = InterMbDestinationFrame(&fx.ctx);
        ASSERT_EQ(
            fieldForm ? MotionCompensateMbFieldB(&r.rec, &d) : MotionCompensateMbFrameB(&r.rec, &d),
            Status::kOk);
        // Luma from the frame cache of entry 3 at line 34 (16 + 18, quarter 1); chroma from the
        // bottom field (odd index, top macroblock) at its last row; weights of index 3.
        TestPicture& ref = refs[3];
        // Luma comes from the whole frame and chroma from one field, so the vectors are written as
        // already clamped: 72 + 1 is 18 lines and a quarter, from row 16 to 34. Chroma 56 + 1 is 7
        // lines and an eighth, from row 8 to 15, the last of the field's 16 rows.
        ModelList l{test::FrameLuma(ref.b()),
                    {test::ChromaComponent(ref.b(), 0, true, true, 16),
                     test::ChromaComponent(ref.b(), 1, true, true, 16)},
                    6,
                    72 + 1,
                    56 + 1,
                    3};
        ExpectPrediction(
            d, Model({ModelPart{0, 0, 16, 16, kPredL0, {l, {}}}}, 16, 16, fx.ps->weights));
        // Halving index 3 would have led to entry 1, so an uncreated cache there shows that the
        // full index was used.
        EXPECT_EQ(refs[1].b().halfPelCache[0]->created, 0);  // never the halved entry
    }
}

// The second layout's field macroblock of an MBAFF frame takes the implicit weights of the
// fields too (the cases above), its lists indexed by the unhalved field index (entries 0 and 1
// the fields of one frame): implicit bi-prediction gives the samples of explicit weighting
// with those weights over denominator 32 and no offsets, in both forms.
TEST(MotionCompensationB, MbaffFieldImplicitWeightsUseFieldOrderCounts) {
    TestPicture ref0(32, 64, kStructureMbaff, 81);
    TestPicture ref1(32, 64, kStructureMbaff, 82);
    TestPicture cur(32, 64, kStructureMbaff, 83);
    // Seeded like cur, so that the two buffers are equal outside the predicted macroblock. Each
    // case writes to the same place in both, which keeps them comparable throughout the loop.
    TestPicture explicitCur(32, 64, kStructureMbaff, 83);
    for (Picture* p : {&cur.pic, &explicitCur.pic}) {
        p->poc = p->topPoc = 8;
        p->bottomPoc = 9;
    }
    ref0.pic.poc = ref0.pic.topPoc = 4;
    ref0.pic.bottomPoc = 5;
    ref1.pic.poc = ref1.pic.topPoc = 16;
    ref1.pic.bottomPoc = 17;
    for (bool fieldForm : {true, false}) {
        for (const FieldWeightCase& k : kFieldWeightCases) {
            SCOPED_TRACE(testing::Message() << (fieldForm ? "field form" : "frame form")
                                            << " bottom " << int{k.bottomMb} << " refIdx "
                                            << int{k.refIdx0} << "," << int{k.refIdx1});
            ref1.pic.longTerm = k.longTerm1;
            // Runs the same macroblock into either picture: biMode 2 leaves the weights to the
            // driver, biMode 1 supplies the expected ones by table. A failed ASSERT returns only
            // from this lambda, and the buffer comparison below still runs.
            const auto predict = [&](TestPicture& into, uint32_t biMode) {
                McFixture fx(&into.pic);
                // The log is 5 in both modes, passed for explicit weighting and forced for
                // implicit, so both divide the weighted sum of a pair by 64.
                FillWeights(&fx.ps->weights, 0, biMode, 5, 9);
                WeightedPredTable& t = fx.ps->weights;
                if (biMode == 1) {
                    for (int c = 0; c < 3; ++c) {
                        // The entries are addressed with the unhalved indices this layout uses,
                        // unlike the pair (0, 0) in the test of the first layout. Clearing the
                        // offsets leaves the weights as the only possible difference between the
                        // two runs.
                        t.pairWeightL0[k.refIdx0][k.refIdx1][c] = k.w0;
                        t.pairWeightL1[k.refIdx0][k.refIdx1][c] = k.w1;
                        t.offset[0][k.refIdx0][c] = t.offset[1][k.refIdx1][c] = 0;
                    }
                }
                fx.ctx.fieldMode = 2;
                fx.ctx.bottomField = k.bottomMb;
                fx.ctx.mbX = 0;
                fx.ctx.mbY = 2;
                fx.list0[0] = fx.list0[1] = &ref0.pic;
                fx.list1[0] = fx.list1[1] = &ref1.pic;
                fx.Shape(kShapeCode16x16, 1);
                fx.Set(0, kPredBi, k.refIdx0, k.refIdx1, -9, 23, 6, -5);
                RecordB r(fx);
                ASSERT_EQ(
                    fieldForm ? ReconstructInterMbFieldB(&r.rec) : ReconstructInterMbFrameB(&r.rec),
                    Status::kOk);
            };
            predict(cur, 2);
            predict(explicitCur, 1);
            EXPECT_EQ(std::memcmp(cur.b().buffer, explicitCur.b().buffer, cur.b().bufferSize), 0);
        }
    }
}

}  // namespace
}  // namespace zx
