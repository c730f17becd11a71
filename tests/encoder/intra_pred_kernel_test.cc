// The encoder's intra prediction kernels, plain and SSE2 forms, against the decoder's intra
// prediction on random and worst-case neighbour samples, for every mode under every
// availability pattern that allows it: prediction, residual, the in-place reconstruction, and
// that unavailable neighbours are never read and the picture is never written.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoder/transform/intra_availability.h"
#include "encoder/transform/intra_luma_pred.h"
#include "encoder/transform/intra_mb_pred.h"
#include "recon/intra_pred.h"
#include "tests/encoder/transform_test_util.h"
#include "tests/recon/intra_reference.h"
#include "tests/recon/intra_test_util.h"
#include "tests/support/simd_switch.h"

namespace zx::enc_test {
namespace {

using intra_test::Plane;

// Added as a residual, zeros leave the decoder's bare prediction in the picture. 256 entries cover
// the largest user, the 16x16 luma block. The chroma block has 128 samples and the 4x4 block 16,
// so they read only the front.
constexpr int16_t kZero[256] = {};

// Neighbour samples for one trial: 0 random, 1 all 0, 2 all 255, 3 alternating 0/255.
void FillPlane(Plane& p, int kind, std::mt19937& rng) { intra_test::FillPattern(p, kind, rng); }

// Turns a loop counter from 0 to 15 into neighbour flags: bit 0 left, bit 1 top, bit 2 top right,
// bit 3 top left. Pattern 11 (binary 1011), for example, has left, top and corner but no top
// right.
IntraAvailability AvailOf(int pattern) {
    return MakeIntraAvailability(pattern & 1, (pattern >> 1) & 1, (pattern >> 2) & 1,
                                 (pattern >> 3) & 1);
}

// Overwrites every neighbour sample of an n x n block (at x, y of the plane) that the
// availability bytes mark missing; a kernel that reads none of them is unaffected.
void PoisonMissing(Plane& p, int x, int y, int n, const IntraAvailability& a, uint8_t v) {
    // The four flags are handled independently, so the top right can be poisoned while the top
    // stays valid. The block itself is not touched, so source samples and expected residuals stay
    // the same.
    if (!a.left())
        for (int r = 0; r < n; ++r) *p.At(x - 1, y + r) = v;
    if (!a.top())
        for (int c = 0; c < n; ++c) *p.At(x + c, y - 1) = v;
    // Columns n to 2n - 1 of the row above, so the plane must extend 2n samples from x. For n = 4
    // these are x + 4 to x + 7.
    if (!a.topRight())
        for (int c = n; c < 2 * n; ++c) *p.At(x + c, y - 1) = v;
    if (!a.topLeft()) *p.At(x - 1, y - 1) = v;
}

// Prediction and residual share one area, the residual directly behind the prediction, so one
// comparison can cover both.
struct Outputs {
    GuardedArea area{0};
    uint8_t* Pred() { return area.Bytes(0); }
    // At() counts in 16-bit units, hence the halving: 16 prediction bytes put the residual at
    // index 8, and its 16 values end at 24, the length given to SameAreas for a 4x4 block.
    int16_t* Residual(int predBytes) { return area.At(predBytes / 2); }
};

// ---- Intra 4x4.

// Plain (record) and SSE2 prediction, residual and reconstruction of one block against the
// decoder; returns the two forms' outputs for the poisoning check.
void Check4x4(Plane& plane, int x, int y, const IntraAvailability& a, uint32_t mode,
              const int16_t* residual, std::vector<uint8_t>* signature) {
    uint8_t* block = plane.At(x, y);
    // Taken before any kernel runs, so that the later comparison shows a write anywhere in the
    // plane, not just in the block.
    const Plane before = plane;
    // The decoder predicts in place: zero residual on a copy.
    Plane ref = plane;
    ReconIntra4x4BlockC(ref.At(x, y), ref.stride, kZero, a.bytes, mode);
    uint8_t want[16];
    int16_t wantRes[16];
    for (int i = 0; i < 16; ++i) {
        want[i] = ref.Get(x + i % 4, y + i / 4);
        // Source minus prediction, read from the untouched plane because ref now holds the
        // prediction in place of the source. The range is -255 to 255, which needs the signed
        // 16-bit type.
        wantRes[i] = static_cast<int16_t>(plane.Get(x + i % 4, y + i / 4) - want[i]);
    }
    Outputs plain, sse2;
    {
        test::SimdSwitch sw(0);
        Intra4x4NeighbourRecord rec{};
        // The plain form predicts from a record and never sees the picture pointer, so the record
        // has to be loaded first, with the same availability. The SSE2 form below takes the
        // picture directly.
        LoadIntra4x4Neighbours(block, plane.stride, &a, &rec);
        PredictIntra4x4ByModePlain(&rec, plain.Pred(), plain.Residual(16), &a, mode);
    }
    PredictIntra4x4ByModeSse2(block, plane.stride, sse2.Pred(), sse2.Residual(16), &a, mode);
    EXPECT_TRUE(SameAreas(plain.area, sse2.area, 24));
    EXPECT_TRUE(SameValues(plain.Pred(), want, 16, 4));
    EXPECT_TRUE(SameValues(plain.Residual(16), wantRes, 16, 4));
    // The decisions' form: the edge gathered once, every mode predicted from it.
    for (const int32_t simd : {0, 1}) {
        test::SimdSwitch sw(simd);
        // The gather and the prediction picked for it run under the same switch value, with a new
        // trial for each value, so no edge data carries over from one form to the other.
        Intra4x4Trial trial;
        GatherIntra4x4Trial(block, plane.stride, &a, &trial);
        Outputs once;
        Pick(kPredictIntra4x4FromTrialPair)(trial, &a, mode, once.Pred(), once.Residual(16));
        EXPECT_TRUE(SameAreas(plain.area, once.area, 24)) << "UseSimdKernels " << simd;
    }
    EXPECT_EQ(intra_test::FirstDifference(plane, before), "") << "prediction wrote the picture";
    // Only the plain form's 16 predicted samples are recorded. The other forms have already been
    // compared with them above, so this one record is enough to show an influence of the missing
    // neighbours.
    signature->insert(signature->end(), plain.Pred(), plain.Pred() + 16);

    // Reconstruction in place, both switch values, against the decoder with the same residual.
    Plane want2 = plane;
    ReconIntra4x4BlockC(want2.At(x, y), want2.stride, residual, a.bytes, mode);
    for (const int32_t simd : {0, 1}) {
        test::SimdSwitch sw(simd);
        // Reconstruction overwrites the block, so each switch value needs its own copy. On a
        // shared one the second run would start from the first run's result.
        Plane got = plane;
        ReconIntra4x4BlockForRd(got.At(x, y), got.stride, residual, &a, mode);
        EXPECT_EQ(intra_test::FirstDifference(got, want2), "") << "UseSimdKernels " << simd;
    }
}

TEST(encoder_Intra4x4PredKernels, EveryModeAndAvailabilityMatchesTheDecoder) {
    // One generator feeds samples, positions, residuals and poison values in sequence. Adding or
    // removing a draw therefore changes every later trial for the same seed; the seed is put in
    // the trace so that a failure can be repeated.
    std::mt19937 rng(Seed());
    for (int kind = 0; kind < 4; ++kind) {
        for (int pattern = 0; pattern < 16; ++pattern) {
            const IntraAvailability a = AvailOf(pattern);
            for (uint32_t mode = 0; mode < 9; ++mode) {
                // Modes whose neighbours are absent have no defined prediction and are skipped. DC
                // passes under every pattern, so no pattern goes untested.
                if (!Intra4x4ModeAvailable(static_cast<uint8_t>(mode), &a)) continue;
                for (int trial = 0; trial < 4; ++trial) {
                    SCOPED_TRACE(::testing::Message()
                                 << "seed " << Seed() << " samples " << kind << " availability "
                                 << pattern << " mode " << mode << " trial " << trial);
                    Plane plane(32, 32, 16, rng);
                    FillPlane(plane, kind, rng);
                    // x is 0, 4, 8 or 12 and y is 4, 8, 12 or 16. With the top right samples the
                    // block reaches at most column 19, well inside the 32 sample width.
                    const int x = 4 * static_cast<int>(rng() % 4),
                              y = 4 * static_cast<int>(1 + rng() % 4);
                    alignas(16) int16_t residual[16];
                    intra_test::FillResidual(residual, 16, trial % 4, rng);
                    std::vector<uint8_t> first, second;
                    Check4x4(plane, x, y, a, mode, residual, &first);
                    PoisonMissing(plane, x, y, 4, a, static_cast<uint8_t>(rng()));
                    // The second run repeats the whole comparison with the decoder on the poisoned
                    // plane, using the same source, mode and residual. Only the missing neighbours
                    // differ, so any change in the prediction must come from reading one of them.
                    Check4x4(plane, x, y, a, mode, residual, &second);
                    EXPECT_EQ(first, second) << "a missing neighbour was read";
                }
            }
        }
    }
}

// ---- Intra 8x8, in the decisions' work buffer (rows 32 bytes apart).

TEST(encoder_Intra8x8PredKernels, EveryModeAndAvailabilityMatchesTheDecoder) {
    std::mt19937 rng(Seed());
    for (int kind = 0; kind < 4; ++kind) {
        for (int pattern = 0; pattern < 16; ++pattern) {
            const IntraAvailability a = AvailOf(pattern);
            for (uint8_t mode = 0; mode < 9; ++mode) {
                // The 8x8 modes use the same nine numbers and need the same neighbours as the 4x4
                // modes, so the 4x4 check serves here too.
                if (!Intra4x4ModeAvailable(mode, &a)) continue;
                for (int trial = 0; trial < 4; ++trial) {
                    SCOPED_TRACE(::testing::Message()
                                 << "seed " << Seed() << " samples " << kind << " availability "
                                 << pattern << " mode " << int{mode} << " trial " << trial);
                    Plane plane(16, 16, 8, rng);  // stride 32
                    FillPlane(plane, kind, rng);
                    // The four trials visit the four 8x8 quadrants: (0,0), (8,0), (0,8) and (8,8).
                    const int x = 8 * (trial % 2), y = 8 * (trial / 2);
                    std::vector<uint8_t> preds[2];
                    // Gives 0, 1, 1, 0 for trials 0 to 3, so each column and each row of quadrants
                    // is met with both switch values. A plain trial % 2 would tie the value to the
                    // column.
                    test::SimdSwitch sw((trial + trial / 2) %
                                        2);  // the decoder's plain or SSE2 road
                    for (int pass = 0; pass < 2; ++pass) {
                        if (pass) PoisonMissing(plane, x, y, 8, a, static_cast<uint8_t>(rng()));
                        // Copied after the poisoning, so the test's own writes do not count as a
                        // change of the picture.
                        const Plane before = plane;
                        Intra8x8WorkBlock work;
                        // A known non-zero fill: samples that the load or the prediction fails to
                        // write keep 0x77 instead of a leftover value from the previous pass,
                        // which could happen to be right.
                        std::memset(&work, 0x77, sizeof(work));
                        LoadIntra8x8Source(plane.At(x, y), &work);
                        PredictIntra8x8ByMode(plane.At(x, y), plane.stride, &a, mode, &work);
                        alignas(16) int16_t residual[64];
                        // Works only from the source and prediction held in the work block, so
                        // both must have been filled by the two calls above.
                        SubtractPrediction8x8(&work, residual);
                        EXPECT_EQ(intra_test::FirstDifference(plane, before), "");
                        // The decoder's SSE2 road in place on a copy, and the standard's
                        // equations on the filtered samples.
                        Plane ref = plane;
                        uint8_t edge[kEdge8x8];
                        // The filtered edge is gathered before the block is overwritten, then
                        // passed to the predictor. The null residual leaves the prediction alone
                        // in ref.
                        GatherFilteredEdge8x8Sse2(ref.At(x, y), ref.stride, a.bytes, edge);
                        PredictAdd8x8Sse2(ref.At(x, y), ref.stride, edge, a.bytes, nullptr, 0,
                                          mode);
                        const intra_test::AvailCase c{a.left() != 0, a.top() != 0,
                                                      a.topRight() != 0, a.topLeft() != 0};
                        // Reads samples relative to the block, with -1 for the row above or the
                        // column to the left. When the top right is missing, columns 8 to 15 above
                        // repeat column 7, the substitution that H.264 prescribes before
                        // filtering.
                        const intra_test::Sample raw = [&](int px, int py) {
                            if (py == -1 && px > 7 && !c.topRight)
                                return int{plane.Get(x + 7, y - 1)};
                            return int{plane.Get(x + px, y + py)};
                        };
                        const intra_test::Sample filtered = intra_test::RefFiltered8x8(raw, c);
                        for (int i = 0; i < 64; ++i) {
                            const int px = i % 8, py = i / 8;
                            ASSERT_EQ(work.prediction[i], ref.Get(x + px, y + py))
                                << "sample " << i;
                            // An independent check: each sample is computed on its own from the
                            // filtered neighbours, so an error shared by the encoder's and
                            // decoder's SSE2 code would still show.
                            ASSERT_EQ(work.prediction[i],
                                      intra_test::RefDirectional(8, mode, filtered, c.left, c.top,
                                                                 px, py));
                            ASSERT_EQ(work.source[i], plane.Get(x + px, y + py));
                            ASSERT_EQ(residual[i], work.source[i] - work.prediction[i]);
                        }
                        // Pass 0 holds the prediction with the original samples, pass 1 the one
                        // with poisoned neighbours.
                        preds[pass].assign(work.prediction, work.prediction + 64);
                    }
                    EXPECT_EQ(preds[0], preds[1]) << "a missing neighbour was read";
                }
            }
        }
    }
}

// ---- Intra 16x16 and chroma: whole-macroblock predictors.

bool LumaAllowed(int mode, bool top, bool left, bool corner) {
    // The function hands a single neighbour's flag back unchanged (a top flag of 5 returns 5),
    // hence the test against zero. Luma numbers its modes 0 vertical, 1 horizontal, 2 DC, 3 plane,
    // unlike chroma below.
    return Intra16x16ModeAvailable(static_cast<uint8_t>(mode), top, left, corner) != 0;
}
// Chroma numbering: 0 DC, 1 horizontal, 2 vertical, 3 plane.
bool ChromaAllowed(int mode, bool top, bool left, bool corner) {
    // DC needs no neighbour because it falls back to 128. Plane needs the corner as well, since
    // its gradients reach back to that sample.
    return mode == 0 || (mode == 1 && left) || (mode == 2 && top) ||
           (mode == 3 && top && left && corner);
}

// Runs luma and chroma through the same steps: decoder reference, both kernel forms, then a repeat
// with missing neighbours poisoned. Sharing works because both blocks are 16 bytes wide: 16 luma
// samples, or 8 interleaved Cb/Cr pairs.
void CheckMbPredictor(bool chroma) {
    std::mt19937 rng(Seed());
    const int rows = chroma ? 8 : 16;
    for (int kind = 0; kind < 4; ++kind) {
        for (int pattern = 0; pattern < 8; ++pattern) {
            // The bit order differs from AvailOf: here bit 0 is top and bit 1 left. Pattern 5, for
            // example, means top and corner without left.
            const bool top = pattern & 1, left = pattern & 2, corner = pattern & 4;
            for (int mode = 0; mode < 4; ++mode) {
                if (!(chroma ? ChromaAllowed : LumaAllowed)(mode, top, left, corner)) continue;
                for (int trial = 0; trial < 3; ++trial) {
                    SCOPED_TRACE(::testing::Message()
                                 << (chroma ? "chroma" : "luma") << " seed " << Seed()
                                 << " samples " << kind << " top " << top << " left " << left
                                 << " corner " << corner << " mode " << mode);
                    Plane plane(48, 48, 16, rng);  // stride 80: rows 16-byte aligned
                    FillPlane(plane, kind, rng);
                    const int x = 16, y = 16;
                    // The top right is always marked missing, as no whole-macroblock mode uses it.
                    // For luma this makes PoisonMissing overwrite the 16 samples there in every
                    // second pass, even when the top is available.
                    const IntraAvailability a = MakeIntraAvailability(left, top, 0, corner);
                    std::vector<uint8_t> first;
                    for (int pass = 0; pass < 2; ++pass) {
                        if (pass) {
                            if (chroma) {
                                // Per component: poison the Cb/Cr pairs like luma samples.
                                Plane& p = plane;
                                const uint8_t v = static_cast<uint8_t>(rng());
                                // The left neighbour of an interleaved row is a pair, Cb at x - 2
                                // and Cr at x - 1. PoisonMissing would change only the Cr byte.
                                if (!left)
                                    for (int r = 0; r < rows; ++r)
                                        *p.At(x - 1, y + r) = *p.At(x - 2, y + r) = v;
                                if (!top)
                                    for (int c = 0; c < 16; ++c) *p.At(x + c, y - 1) = v;
                                if (!corner) *p.At(x - 1, y - 1) = *p.At(x - 2, y - 1) = v;
                            } else {
                                PoisonMissing(plane, x, y, 16, a, static_cast<uint8_t>(rng()));
                            }
                        }
                        const Plane before = plane;
                        Plane ref = plane;
                        if (chroma) {
                            // The decoder gets no corner flag. That is sound only because
                            // ChromaAllowed and LumaAllowed have already dropped plane mode when
                            // the corner is missing.
                            ASSERT_EQ(ReconChromaBlockSse2(ref.At(x, y), ref.stride, kZero, top,
                                                           left, static_cast<uint8_t>(mode)),
                                      Status::kOk);
                        } else {
                            ASSERT_EQ(ReconIntra16x16C(ref.At(x, y), ref.stride, kZero, top, left,
                                                       static_cast<uint8_t>(mode)),
                                      Status::kOk);
                        }
                        // Luma: the plain and SSE2 forms; chroma: one entry under both switch
                        // values.
                        for (int k = 0; k < 2; ++k) {
                            // For luma, k also selects the function called below. The single
                            // chroma entry is given no form, so the switch is the only thing that
                            // varies there.
                            test::SimdSwitch sw(k);
                            GuardedArea out(0);
                            uint8_t* pred = out.Bytes(0);
                            // The prediction takes 16 * rows bytes, which is 8 * rows 16-bit
                            // units, and the residual follows. Luma starts it at index 128, chroma
                            // at 64.
                            int16_t* res = out.At(8 * rows);
                            const int32_t r =
                                chroma ? PredictChromaIntraResidual(plane.At(x, y), plane.stride,
                                                                    pred, res, top, left, mode)
                                : k    ? PredictIntra16x16ResidualSse2(plane.At(x, y), plane.stride,
                                                                       pred, res, top, left, mode)
                                    : PredictIntra16x16ResidualPlain(plane.At(x, y), plane.stride,
                                                                     pred, res, top, left, mode);
                            // 0 reports success; a mode outside 0 to 3 gives -1 and leaves the
                            // outputs unwritten, so they are examined only after this.
                            ASSERT_EQ(r, 0);
                            for (int i = 0; i < 16 * rows; ++i) {
                                const int px = i % 16, py = i / 16;
                                ASSERT_EQ(pred[i], ref.Get(x + px, y + py))
                                    << "form " << k << " sample " << i;
                                ASSERT_EQ(res[i], plane.Get(x + px, y + py) - pred[i]);
                            }
                            ASSERT_TRUE(SameAreas(out, out, 8 * rows + 16 * rows));
                            EXPECT_EQ(intra_test::FirstDifference(plane, before), "");
                            // The plain run on unpoisoned samples is the baseline. In the second
                            // pass both forms are compared with it.
                            if (pass == 0 && k == 0) first.assign(pred, pred + 16 * rows);
                            if (pass == 1) {
                                EXPECT_EQ(std::vector<uint8_t>(pred, pred + 16 * rows), first);
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(encoder_IntraMbPredKernels, Intra16x16MatchesTheDecoder) { CheckMbPredictor(false); }
// Per sample kind, DC is allowed in all 8 patterns, horizontal and vertical in 4 each and plane in
// 1. That makes 17 cases, or 204 trials over 4 kinds and 3 repeats.
TEST(encoder_IntraMbPredKernels, ChromaMatchesTheDecoder) { CheckMbPredictor(true); }

}  // namespace
}  // namespace zx::enc_test
