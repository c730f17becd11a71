// The encoder's coders against a model of the forward transform and quantiser (matrix form,
// 64-bit) and against the decoder: each coder's levels, dequantised and inverse transformed by
// the decoder's own kernels (and by the standard's equations), give the coder's reconstruction,
// at every QP, with the zig-zag and the field scan, on random residuals and on the worst cases
// for the 16-bit arithmetic (the +255/-255 checkerboard of 4x4 blocks, constant +/-255).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/rounding.h"
#include "encoder/transform/chroma_coder.h"
#include "encoder/transform/forward_transform.h"
#include "encoder/transform/intra16x16_coder.h"
#include "encoder/transform/intra4x4_coder.h"
#include "encoder/transform/intra_luma_pred.h"
#include "encoder/transform/luma8x8_coder.h"
#include "encoder/transform/quant.h"
#include "recon/residual.h"
#include "tests/encoder/transform_test_util.h"
#include "tests/recon/residual_mb_fixture.h"
#include "tests/support/simd_switch.h"

namespace zx::enc_test {
namespace {

using test::MbFixture;
using test::RawMb;

// ---- Model: W = Cf X Cf^T and the quantisation rule, in 64 bits.

constexpr int kCf[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};

// Coefficients (raster, 4 row + column) of the 4x4 block at x with `pitch` values per row and
// `step` values between samples of a row (2 for one component of interleaved chroma).
std::array<int64_t, 16> ModelForward4x4(const int16_t* x, int pitch, int step = 1) {
    // Each coefficient is the plain fourfold sum of Cf[i][y] X[y][c] Cf[j][c], with no
    // intermediate value that could round or overflow. A row of Cf has an absolute sum of 6 at
    // most, so a residual of +/-255 gives at most 6 x 6 x 255 = 9180, and the DC at most 16 x 255
    // = 4080.
    std::array<int64_t, 16> w{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int y = 0; y < 4; ++y)
                for (int c = 0; c < 4; ++c)
                    w[4 * i + j] += kCf[i][y] * x[pitch * y + step * c] * kCf[j][c];
    return w;
}

// The magnitude is quantised and the sign put back, which makes the rule symmetric. Shifting a
// negative value directly would round towards minus infinity, so 50 and -50 could end at different
// magnitudes. With mf 8192, f 174762 and qbits 19, 50 gives 584362 >> 19 = 1 and -50 gives -1.
int64_t ModelQuant(int64_t w, int64_t mf, int64_t f, int qbits) {
    const int64_t m = ((w < 0 ? -w : w) * mf + f) >> qbits;
    return w < 0 ? -m : m;
}

// The table keeps two rows of four per QP remainder, because the multiplier depends on the row
// only through its parity. Position 13 (row 3, column 1) reads entry 4 x 1 + 1 = 5, the same as
// position 5.
int Mf4x4(int qp, int pos) { return QuantMf4x4[qp % 6][4 * ((pos >> 2) & 1) + (pos & 3)]; }
// A third of a quantiser step, the step being 2^qbits with qbits = 15 + qp / 6. At QP 28 this is
// 2^19 / 3 = 174762; the tests halve it to 87381, a sixth, for slices without intra rounding.
int64_t IntraF(int qp) { return (int64_t{1} << (15 + qp / 6)) / 3; }

// Both tables map a scan index to a raster position, so levels in scan order are put into raster
// order by raster[scan[k]] = level[k].
const uint8_t* Scan4(bool field) { return field ? kFieldScan4x4 : kZigzag4x4; }
const uint8_t* Scan8(bool field) { return field ? kFieldScan8x8 : kZigzag8x8; }

// Residual patterns of one test: four random draws, the 4x4-block checkerboard, constants.
std::vector<std::vector<int16_t>> Patterns(int count, int width, std::mt19937& rng) {
    // Seven patterns come back: the draws in the order worst, random, worst, random, then the
    // checkerboard, +255 and -255. The generator is taken by reference, so every call continues
    // the sequence and each QP sees fresh draws.
    std::vector<std::vector<int16_t>> out;
    for (int k = 0; k < 4; ++k) {
        out.emplace_back(count);
        FillResidual(out.back().data(), count, width, k % 2 ? Draw::kRandom : Draw::kWorst, rng);
    }
    out.emplace_back(count);
    Checkerboard4x4(out.back().data(), count, width);
    out.emplace_back(count, int16_t{255});
    out.emplace_back(count, int16_t{-255});
    return out;
}

// Decoder output compared with the coder's reconstruction, and both with the standard's
// equations. Where those leave the 16-bit range (coarse quantisers on +/-255 noise can produce
// such levels) the decoder's 16-bit kernels are the reference the encoder must follow.
::testing::AssertionResult MatchesDecoder(const int16_t* decoder, const int16_t* recon,
                                          const int64_t* standard, bool standardOk, int n) {
    auto r = SameValues(recon, decoder, n, 16);
    if (!r) return r << " (coder against decoder)";
    if (!standardOk) return ::testing::AssertionSuccess();
    r = SameValues(recon, standard, n, 16);
    if (!r) return r << " (coder against the standard's equations)";
    return ::testing::AssertionSuccess();
}

// ---- Quantiser rule.

TEST(encoder_Quantiser, RoundingOffsetsAndThresholds) {
    struct Case {
        int qp;
        int16_t coeff;
        bool intra;
        int32_t rounding;  // used when >= 0 instead of fI / fP
        int16_t level;
    };
    // At QP 28 the multiplier is 8192 and the shift 19. 107 x 8192 = 876544 reaches 2 x 2^19 =
    // 1048576 with the intra offset 174762 but not with the inter offset 87381, hence levels 2 and
    // 1. 40 stays below 2^19 with either. 9180 is the largest 4x4 coefficient; at QP 51 it gives
    // (9180 x 9362 + 2796202) >> 23 = 10.
    const Case cases[] = {
        {28, 50, true, -1, 1},
        {28, 50, false, -1, 0},
        {28, 107, true, -1, 2},
        {28, 107, false, -1, 1},
        {28, -50, true, -1, -1},
        {28, 40, true, -1, 0},
        {28, 40, false, -1, 0},
        // 5 x 13107 + 32769 = 3 x 2^15 exactly: the shift truncates, one less gives 2.
        {0, 5, true, 32769, 3},
        {0, 5, true, 32768, 2},
        {0, -5, true, 32769, -3},
        // QP 51: qbits 23, multiplier 9362; QP 0: qbits 15.
        {51, 9180, true, -1, 10},
        {0, 9180, true, -1, 3672},
        {0, -9180, false, -1, -3672},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "qp " << c.qp << " coeff " << c.coeff);
        const uint8_t qp = PackQp(c.qp);
        const int qbits = QuantShift(qp);
        const uint32_t f = c.rounding >= 0 ? static_cast<uint32_t>(c.rounding)
                           : c.intra       ? IntraRounding(qbits)
                                           : InterRounding(qbits);
        const QuantParams4x4 p = MakeQuantParams4x4(qp, f);
        for (const QuantizeScan4x4PairFn fn : {QuantizeScan4x4PairPlain, QuantizeScan4x4PairSse2}) {
            // One call takes two blocks side by side, A in entries 0 to 15 and B in 16 to 31. The
            // value goes to A's DC and to an AC position of B, so two multiplier classes are
            // tested at once.
            alignas(16) int16_t coeff[32] = {};
            coeff[0] = c.coeff;
            coeff[16 + 5] = c.coeff;  // block B, raster (1, 1): field scan index 5
            alignas(16) int16_t levels[32];
            uint8_t flags[2];
            // The last argument selects the field scan, which leaves raster position 5 at index 5,
            // so B's level is read where its coefficient was put. The zig-zag scan would have
            // moved it to index 4.
            fn(coeff, &p, levels, flags, 1);
            EXPECT_EQ(levels[0], c.level);
            EXPECT_EQ(flags[0], c.level != 0);
            // (1, 1) is class c: its own multiplier, same offset.
            EXPECT_EQ(levels[16 + 5], ModelQuant(c.coeff, Mf4x4(c.qp, 5), f, qbits));
        }
    }
}

// ---- Intra 4x4.

TEST(encoder_Intra4x4Coder, LevelsAndReconstructionAtEveryQp) {
    std::mt19937 rng(Seed());
    for (int qp = 0; qp < 52; ++qp) {
        for (const auto& res : Patterns(16, 4, rng)) {
            // H.264 reads slice types modulo 5, so 2 is I, 0 is P, 9 is SI and 6 is B.
            // IntraRoundingSlice decides for each whether the model rounds by a third or a sixth
            // of a step.
            for (const uint8_t sliceType : {uint8_t{2}, uint8_t{0}, uint8_t{9}, uint8_t{6}}) {
                for (const uint32_t field : {0u, 1u}) {
                    SCOPED_TRACE(::testing::Message() << "qp " << qp << " slice type "
                                                      << int{sliceType} << " field " << field);
                    const int qbits = 15 + qp / 6;
                    const int64_t f = IntraRoundingSlice(sliceType) ? IntraF(qp) : IntraF(qp) / 2;
                    const auto w = ModelForward4x4(res.data(), 4);
                    RawMb raw;
                    bool any = false;
                    for (int pos = 0; pos < 16; ++pos) {
                        raw.luma4x4[0][pos] =
                            static_cast<int>(ModelQuant(w[pos], Mf4x4(qp, pos), f, qbits));
                        any = any || raw.luma4x4[0][pos] != 0;
                    }
                    // Only block 0 has levels, so luma CBP 1 is enough. The decoder's residual has
                    // 16 values per row, and the block is gathered from its top-left corner.
                    MbFixture mb;
                    mb.SetHeader(qp, 1, 0, false);
                    mb.SetLevels(raw, field, false, false);
                    (field ? DequantIdctLuma4x4FieldC : DequantIdctLuma4x4FrameC)(&mb.ctx,
                                                                                  mb.res.sample);
                    const test::Expected e = test::ExpectLuma4x4(raw, qp, 1);
                    int16_t decoded[16];
                    int64_t standard[16];
                    for (int i = 0; i < 16; ++i) {
                        decoded[i] = mb.res.sample[16 * (i / 4) + i % 4];
                        standard[i] = e.luma[16 * (i / 4) + i % 4];
                    }
                    for (const auto& k :
                         {kEncodeIntra4x4BlockPair.plain, kEncodeIntra4x4BlockPair.sse2}) {
                        alignas(16) int16_t recon[16], levels[16];
                        const uint16_t coded =
                            k(res.data(), PackQp(qp), sliceType, recon, levels, field);
                        // The low byte of the result tells of the first block of a pair, the high
                        // byte of the second. The coder of a single block reports it in both, so a
                        // coded block gives 0x0101.
                        EXPECT_EQ(coded, any ? 0x0101 : 0);
                        EXPECT_TRUE(SameValues(levels, mb.levels.level + kLumaLevels, 16, 16));
                        if (any) {
                            EXPECT_TRUE(MatchesDecoder(decoded, recon, standard, e.ok, 16));
                        } else {
                            // Without levels there is nothing to decode, but the coder must still
                            // write the reconstruction: recon isn't initialised here, so it has to
                            // come back as zeros.
                            EXPECT_TRUE(
                                std::all_of(recon, recon + 16, [](int16_t v) { return v == 0; }));
                        }
                    }
                }
            }
        }
    }
}

TEST(encoder_Intra4x4Coder, SliceRoundingSingleLevelsAndPairs) {
    // Constant 3 at QP 28: DC 48 gives (48 x 8192 + fI) >> 19 = 1 in an I slice and 0 in a P
    // slice; the lone level of 1 is kept and reconstructed (no cost rule).
    alignas(16) int16_t four[16];
    std::fill(four, four + 16, int16_t{3});
    alignas(16) int16_t zero[16] = {};
    alignas(16) int16_t recon[16], levels[16], reconB[16], levelsB[16];
    EXPECT_EQ(EncodeIntra4x4Block(four, PackQp(28), 2, recon, levels, 0), 0x0101);
    EXPECT_EQ(levels[0], 1);
    EXPECT_TRUE(std::all_of(levels + 1, levels + 16, [](int16_t v) { return v == 0; }));
    // The level dequantises to 1 x 16 x 2^4 = 256 and the inverse transform gives (256 + 32) >> 6
    // = 4 in every sample, not the 3 that went in. The check therefore asks only for a flat,
    // non-zero block.
    EXPECT_TRUE(std::all_of(recon, recon + 16, [&](int16_t v) { return v == recon[0] && v != 0; }));
    EXPECT_EQ(EncodeIntra4x4Block(four, PackQp(28), 0, recon, levels, 0), 0);
    EXPECT_TRUE(std::all_of(recon, recon + 16, [](int16_t v) { return v == 0; }));

    for (const auto& k : {kEncodeIntra4x4BlockAltPair.plain, kEncodeIntra4x4BlockAltPair.sse2}) {
        // Block A alone sets bit 0 and block B alone sets bit 8. reconB is checked too, because
        // the buffer of an uncoded partner still has to be written.
        EXPECT_EQ(k(four, zero, PackQp(28), 7, recon, reconB, levels, levelsB, 1), 0x0001);
        EXPECT_TRUE(std::all_of(reconB, reconB + 16, [](int16_t v) { return v == 0; }));
        EXPECT_EQ(k(zero, four, PackQp(28), 7, recon, reconB, levels, levelsB, 1), 0x0100);
        EXPECT_EQ(levelsB[0], 1);
        // The levels left by the call before are cleared when neither block has one.
        EXPECT_EQ(k(zero, zero, PackQp(28), 7, recon, reconB, levels, levelsB, 1), 0);
        for (const int16_t* l : {levels, levelsB, recon, reconB})
            EXPECT_TRUE(std::all_of(l, l + 16, [](int16_t v) { return v == 0; }));
    }
    // An I slice's levels are never smaller than a P slice's for the same residual.
    std::mt19937 rng(Seed());
    // Both calls share residual and QP, so only the rounding offset differs. The larger offset can
    // lift a magnitude to the next level but can't lower one, which makes >= hold coefficient by
    // coefficient.
    for (int it = 0; it < 200; ++it) {
        alignas(16) int16_t res[16], li[16], lp[16];
        FillResidual(res, 16, 4, Draw::kRandom, rng);
        const uint8_t qp = PackQp(static_cast<int>(rng() % 52));
        (void)EncodeIntra4x4Block(res, qp, 2, recon, li, 0);
        (void)EncodeIntra4x4Block(res, qp, 5, recon, lp, 0);
        for (int i = 0; i < 16; ++i) ASSERT_GE(std::abs(li[i]), std::abs(lp[i]));
    }
    // A prepared coder gives the pair coder's results, on both kernel roads, and each block's
    // error as reconstructed over its prediction (sources and predictions at the extremes
    // too, where the reconstruction clips).
    for (const int32_t simd : {0, 1}) {
        test::SimdSwitch sw(simd);
        for (int it = 0; it < 200; ++it) {
            alignas(16) int16_t res[2][16], ra[16], rb[16], la[16], lb[16];
            alignas(16) int16_t wa[16], wb[16], wla[16], wlb[16];
            uint8_t source[2][16], pred[2][16];
            for (int k = 0; k < 2; ++k) {
                for (int i = 0; i < 16; ++i) {
                    // Every third try draws only 0 and 255, so residuals are -255, 0 or 255 and
                    // prediction plus decoded residual can leave the sample range. The error then
                    // depends on clipping: a prediction of 255 with a decoded residual of 4 counts
                    // as 255, not 259.
                    const bool worst = it % 3 == 0;
                    source[k][i] = static_cast<uint8_t>(worst ? (rng() & 1) * 255 : rng());
                    pred[k][i] = static_cast<uint8_t>(worst ? (rng() & 1) * 255 : rng());
                    res[k][i] = static_cast<int16_t>(source[k][i] - pred[k][i]);
                }
            }
            const int16_t* a = res[0];
            const int16_t* b = res[1];
            const uint8_t qp = PackQp(static_cast<int>(rng() % 52));
            const uint8_t sliceType = it % 2 ? 2 : 0;
            const uint32_t field = it % 5 == 0 ? 1 : 0;
            Intra4x4Coder coder;
            PrepareIntra4x4Coder(qp, sliceType, &coder);
            uint32_t errors[2];
            // The call gets no source samples: prediction plus residual gives them back, which is
            // why the residual must be exactly source minus prediction. The reconstruction that
            // comes out is a residual as well, so the reference error below needs the prediction
            // again.
            const uint16_t got = EncodeIntra4x4PairWith(coder, pred[0], pred[1], a, b, ra, rb, la,
                                                        lb, field, errors);
            const uint16_t want =
                EncodeIntra4x4BlockAlt(a, b, qp, sliceType, wa, wb, wla, wlb, field);
            ASSERT_EQ(got, want);
            ASSERT_TRUE(SameValues(ra, wa, 16, 16) && SameValues(rb, wb, 16, 16));
            ASSERT_TRUE(SameValues(la, wla, 16, 16) && SameValues(lb, wlb, 16, 16));
            ASSERT_EQ(errors[0], Intra4x4ReconErrorPlain(source[0], pred[0], wa));
            ASSERT_EQ(errors[1], Intra4x4ReconErrorPlain(source[1], pred[1], wb));
        }
    }
}

// ---- Intra 16x16.

TEST(encoder_Intra16x16Coder, LevelsAndReconstructionAtEveryQp) {
    std::mt19937 rng(Seed());
    for (int qp = 0; qp < 52; ++qp) {
        const int qbits = 15 + qp / 6;
        const int64_t f = IntraF(qp);
        for (const auto& res : Patterns(256, 16, rng)) {
            // Model: AC levels per block, DC matrix through the Hadamard, halved.
            RawMb raw;
            int64_t dcm[16];
            bool acAny = false;
            for (int b = 0; b < 16; ++b) {
                // dcm is indexed by the block's place in the macroblock, not by its number: the
                // block at x = 12, y = 0 fills entry 3 and the one at x = 0, y = 4 entry 4. The
                // Hadamard transform below needs this arrangement.
                const int x = test::BlockX(b), y = test::BlockY(b);
                const auto w = ModelForward4x4(res.data() + 16 * y + x, 16);
                dcm[4 * (y / 4) + x / 4] = w[0];
                // Position 0 is left out, since the DC goes through a second transform, and acAny
                // is gathered from the other fifteen alone. H.264 codes the luma pattern of an
                // Intra 16x16 macroblock as 0 or 15, so one AC level in any block turns on all
                // four 8x8 blocks.
                for (int pos = 1; pos < 16; ++pos) {
                    raw.luma4x4[b][pos] =
                        static_cast<int>(ModelQuant(w[pos], Mf4x4(qp, pos), f, qbits));
                    acAny = acAny || raw.luma4x4[b][pos] != 0;
                }
            }
            static const int h[4][4] = {
                {1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    // The sum is halved before quantising, and twice the offset with one more bit
                    // of shift keeps the rounding at a third of a step. Because the halving comes
                    // before ModelQuant splits off the sign, an odd negative sum goes down, -3 to
                    // -2. Constant 255 at QP 0 gives 65280 >> 1 = 32640 and (32640 x 13107 +
                    // 21844) >> 16 = 6528.
                    int64_t t = 0;
                    for (int a = 0; a < 4; ++a)
                        for (int c = 0; c < 4; ++c) t += h[i][a] * dcm[4 * a + c] * h[j][c];
                    raw.lumaDc[4 * i + j] = static_cast<int>(
                        ModelQuant(t >> 1, QuantMf4x4[qp % 6][0], 2 * f, qbits + 1));
                }
            }
            const int cbp = acAny ? 15 : 0;
            const test::Expected e = test::ExpectIntra16(raw, qp, cbp);
            for (const uint32_t field : {0u, 1u}) {
                MbFixture mb;
                mb.SetHeader(qp, cbp, 0, false);
                mb.SetLevels(raw, field, false, false);
                for (const int32_t simd : {0, 1}) {
                    SCOPED_TRACE(::testing::Message() << "qp " << qp << " field " << field
                                                      << " UseSimdKernels " << simd);
                    test::SimdSwitch sw(simd);
                    alignas(16) int16_t decoded[256];
                    (field ? DequantIdctIntra16x16Field : DequantIdctIntra16x16Frame)(&mb.ctx,
                                                                                      decoded);
                    for (const auto& k :
                         {kEncodeIntra16x16LumaPair.plain, kEncodeIntra16x16LumaPair.sse2}) {
                        alignas(16) int16_t recon[256], dc[16], ac[256];
                        EXPECT_EQ(k(res.data(), PackQp(qp), recon, dc, ac, 0, nullptr, field),
                                  static_cast<uint32_t>(cbp));
                        EXPECT_TRUE(SameValues(dc, mb.levels.level + kLumaDcLevels, 16, 16));
                        for (int b = 0; b < 16; ++b) {
                            // The DC of a block travels in dc, so the first entry of its AC levels
                            // has to be zero, and only the fifteen after it are compared with the
                            // fixture's levels.
                            EXPECT_EQ(ac[16 * b], 0);
                            EXPECT_TRUE(SameValues(ac + 16 * b + 1,
                                                   mb.levels.level + kLumaLevels + 16 * b + 1, 15,
                                                   16));
                        }
                        EXPECT_TRUE(MatchesDecoder(decoded, recon, e.luma.data(), e.ok, 256));
                    }
                }
            }
        }
    }
}

TEST(encoder_Intra16x16Coder, ConstantResiduals) {
    struct Case {
        int16_t value;
        int qp;
        int16_t dcLevel;
        int16_t recon;
    };
    // A constant residual leaves only the first DC level; CBP 0 still reconstructs the DC.
    const Case cases[] = {{255, 0, 6528, 255}, {255, 51, 18, 252}, {20, 49, 2, 22}, {0, 30, 0, 0}};
    // For 255 at QP 51 the halved DC sum is 32640 and (32640 x 9362 + 5592404) >> 24 = 18.
    // Dequantised, 18 x 14 x 16 x 2^2 = 16128, and (16128 + 32) >> 6 = 252 in every sample, so the
    // loss of 3 comes from the DC quantiser.
    for (const Case& c : cases) {
        for (const auto& k : {kEncodeIntra16x16LumaPair.plain, kEncodeIntra16x16LumaPair.sse2}) {
            SCOPED_TRACE(::testing::Message() << "value " << c.value << " qp " << c.qp);
            alignas(16) int16_t res[256], recon[256], dc[16], ac[256];
            std::fill(res, res + 256, c.value);
            EXPECT_EQ(k(res, PackQp(c.qp), recon, dc, ac, 0, nullptr, 0), 0u);
            EXPECT_EQ(dc[0], c.dcLevel);
            EXPECT_TRUE(std::all_of(dc + 1, dc + 16, [](int16_t v) { return v == 0; }));
            EXPECT_TRUE(std::all_of(ac, ac + 256, [](int16_t v) { return v == 0; }));
            EXPECT_TRUE(std::all_of(recon, recon + 256, [&](int16_t v) { return v == c.recon; }));
        }
    }
}

// ---- Chroma.

// Chroma block b of component c: 4x4 samples at rows 4 (b / 2), columns 4 (b % 2).
const int16_t* ChromaBlock(const int16_t* res, int c, int b) {
    // Cb and Cr alternate along a row of 16 values, so four samples of one component span eight
    // values. Block 3 of Cr starts at 64 + 8 + 1 = 73, and its samples in a row are 2 apart, the
    // step given to ModelForward4x4.
    return res + 16 * 4 * (b / 2) + 8 * (b % 2) + c;
}

TEST(encoder_ChromaCoder, LevelsAndReconstructionAtEveryQp) {
    std::mt19937 rng(Seed());
    for (int qpY = 0; qpY < 52; ++qpY) {
        // The coder is given the chroma QP from the table, while the decoder's fixture gets the
        // luma QP and does its own mapping. Mixing up the two would go unnoticed below QP 30,
        // where H.264 maps each luma QP to itself.
        const int qpc = ChromaQpTable[qpY];
        const int qbits = 15 + qpc / 6;
        for (const auto& res : Patterns(128, 16, rng)) {
            for (const uint8_t sliceType : {uint8_t{7}, uint8_t{1}}) {
                const int64_t f = IntraRoundingSlice(sliceType) ? IntraF(qpc) : IntraF(qpc) / 2;
                // Model levels before the cost rule.
                RawMb raw;
                // Records per component whether a level of magnitude 2 or more occurs. Such a
                // level bars the coder from dropping the component, so the check below then
                // accepts nothing but the model's levels.
                int strongAc[2] = {0, 0};
                for (int c = 0; c < 2; ++c) {
                    int64_t d[4];
                    for (int b = 0; b < 4; ++b) {
                        const auto w = ModelForward4x4(ChromaBlock(res.data(), c, b), 16, 2);
                        d[b] = w[0];
                        for (int pos = 1; pos < 16; ++pos) {
                            const int64_t l = ModelQuant(w[pos], Mf4x4(qpc, pos), f, qbits);
                            raw.chromaAc[c][b][pos] = static_cast<int>(l);
                            strongAc[c] |= l > 1 || l < -1;
                        }
                    }
                    // The four DCs pass a 2x2 Hadamard transform, in the order sum, left minus
                    // right, top minus bottom, diagonal. Unlike luma DC the result isn't halved:
                    // constant 255 gives 4 x 4080 = 16320, which fits 16 bits.
                    const int64_t F[4] = {d[0] + d[1] + d[2] + d[3], d[0] - d[1] + d[2] - d[3],
                                          d[0] + d[1] - d[2] - d[3], d[0] - d[1] - d[2] + d[3]};
                    for (int k = 0; k < 4; ++k) {
                        raw.chromaDc[c][k] = static_cast<int>(
                            ModelQuant(F[k], QuantMf4x4[qpc % 6][0], 2 * f, qbits + 1));
                    }
                }
                for (const uint32_t field : {0u, 1u}) {
                    SCOPED_TRACE(::testing::Message() << "qpY " << qpY << " slice type "
                                                      << int{sliceType} << " field " << field);
                    for (const auto& k :
                         {kEncodeChromaResidualPair.plain, kEncodeChromaResidualPair.sse2}) {
                        alignas(16) int16_t recon[128], dc[8], cb[64], cr[64];
                        const uint8_t packed = PackQp(qpc);
                        const uint32_t cbp =
                            k(res.data(), sliceType, &packed, recon, dc, cb, cr, field, 0, nullptr);
                        // DC levels are the model's; AC levels too where a level of 2 or more
                        // keeps the component, else they may only have been cleared.
                        RawMb coded;
                        const uint8_t* s4 = Scan4(field);
                        for (int c = 0; c < 2; ++c) {
                            const int16_t* ac = c ? cr : cb;
                            for (int kk = 0; kk < 4; ++kk) {
                                EXPECT_EQ(dc[4 * c + kk], raw.chromaDc[c][kk]);
                                coded.chromaDc[c][kk] = dc[4 * c + kk];
                            }
                            // Both flags start true and a level can only turn them off. A
                            // component passes when all its levels are the model's, or when all
                            // are zero and the model had none beyond +/-1; a partly cleared
                            // component fails.
                            bool same = true, cleared = true;
                            for (int b = 0; b < 4; ++b) {
                                EXPECT_EQ(ac[16 * b], 0);
                                for (int i = 1; i < 16; ++i) {
                                    same = same && ac[16 * b + i] == raw.chromaAc[c][b][s4[i]];
                                    cleared = cleared && ac[16 * b + i] == 0;
                                    // What the coder returned, not the model's levels, goes to the
                                    // decoder. After a dropped component the two differ, and the
                                    // reconstruction has to follow the levels that are left.
                                    coded.chromaAc[c][b][s4[i]] = ac[16 * b + i];
                                }
                            }
                            EXPECT_TRUE(same || (!strongAc[c] && cleared)) << "component " << c;
                        }
                        MbFixture mb;
                        mb.SetHeader(qpY, 0, static_cast<int>(cbp), false);
                        mb.SetLevels(coded, field, false, false);
                        int16_t* decoded = mb.res.sample + kChromaResidual;
                        (void)(field ? DequantIdctChromaField : DequantIdctChromaFrame)(&mb.ctx,
                                                                                        decoded);
                        const test::Expected e =
                            test::ExpectChroma(coded, qpY, static_cast<int>(cbp), 0, 0);
                        EXPECT_TRUE(MatchesDecoder(decoded, recon, e.chroma.data(), e.ok, 128));
                    }
                }
            }
        }
    }
}

TEST(encoder_ChromaCoder, CostRuleAndPattern) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int16_t>> cb;  // (index into the 64 AC levels, value)
        std::vector<std::pair<int, int16_t>> cr;
        uint32_t dcAny;
        bool keepCb, keepCr;
        uint32_t cbp;
    };
    // An index counts through four blocks of 16 levels, entry 0 of each being the unused DC, so 17
    // is the first AC level of block 1. A lone one at index 1 costs 3 and is dropped, while a
    // total of 4 stays. In the last case Cb costs 3 + 3 = 6 over two blocks and stays, while Cr
    // costs 3 and goes.
    const Case cases[] = {
        {"one +1 is dropped", {{1, 1}}, {}, 1, false, true, 1},
        {"one -1 is dropped", {{17, -1}}, {}, 0, false, true, 0},
        {"runs 0 and 3 cost 3 + 1 = 4 and stay", {{1, 1}, {5, -1}}, {}, 0, true, true, 2},
        {"ones after 6 or more zeros cost 0",
         {{7, 1}, {23, 1}, {39, -1}, {55, 1}},
         {},
         1,
         false,
         true,
         1},
        {"a level of 2 keeps the component", {{15, 2}}, {}, 0, true, true, 2},
        {"Cb dropped, Cr kept", {{1, 1}}, {{1, 3}}, 1, false, true, 2},
        {"costs add over the blocks", {{1, 1}, {17, 1}}, {{33, -1}}, 0, true, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int16_t cb[64] = {}, cr[64] = {};
        for (const auto& [i, v] : c.cb) cb[i] = v;
        for (const auto& [i, v] : c.cr) cr[i] = v;
        int16_t cb0[64], cr0[64];
        std::memcpy(cb0, cb, sizeof(cb));
        std::memcpy(cr0, cr, sizeof(cr));
        // The third and fourth arguments say whether a component has AC levels at all. The
        // expected result is 2 when AC levels of either component survive, else 1 when dcAny is
        // set, else 0, as for the lone -1 that is dropped with no DC.
        EXPECT_EQ(DiscardCheapChromaAc(cb, cr, !c.cb.empty(), !c.cr.empty(), c.dcAny), c.cbp);
        EXPECT_EQ(std::memcmp(cb, cb0, sizeof(cb)) == 0, c.keepCb || c.cb.empty());
        EXPECT_EQ(std::memcmp(cr, cr0, sizeof(cr)) == 0, c.keepCr || c.cr.empty());
        if (!c.keepCb) {
            EXPECT_TRUE(std::all_of(cb, cb + 64, [](int16_t v) { return v == 0; }));
        }
        if (!c.keepCr) {
            EXPECT_TRUE(std::all_of(cr, cr + 64, [](int16_t v) { return v == 0; }));
        }
    }
}

TEST(encoder_ChromaCoder, CandidateRecord) {
    ChromaCandidate rec{};
    rec.sliceType = 2;
    rec.chromaQp = PackQp(20);
    // Constant inside each 4x4 block: DC levels only, CBP 1, each block reconstructed flat.
    for (int y = 0; y < 8; ++y)
        for (int i = 0; i < 16; ++i)
            rec.residual[y][i] =
                static_cast<int16_t>(((i / 8) + 2 * (y / 4)) * 17 - 30 + (i % 2) * 5);
    // The copy shows later that the coder leaves its input alone. The blocks of Cb hold -30, -13,
    // 4 and 21 and those of Cr 5 more, so each block is flat, its AC coefficients are zero, and
    // only the DC is left to code.
    int16_t before[8][16];
    std::memcpy(before, rec.residual, sizeof(before));
    EXPECT_EQ(EncodeChromaCandidate(&rec, 0, 0, nullptr), 1u);
    EXPECT_EQ(rec.cbp, 1u);
    EXPECT_EQ(std::memcmp(before, rec.residual, sizeof(before)), 0);
    for (int c = 0; c < 2; ++c) {
        for (int b = 0; b < 4; ++b) {
            const int16_t v = rec.reconResidual[4 * (b / 2)][8 * (b % 2) + c];
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    EXPECT_EQ(rec.reconResidual[4 * (b / 2) + y][8 * (b % 2) + 2 * x + c], v);
        }
    }
    // All zero: CBP 0, all levels and the reconstruction zero.
    std::memset(rec.residual, 0, sizeof(rec.residual));
    std::memset(rec.reconResidual, 0x5a, sizeof(rec.reconResidual));
    EXPECT_EQ(EncodeChromaCandidate(&rec, 1, 0, nullptr), 0u);
    const int16_t* all = &rec.reconResidual[0][0];
    EXPECT_TRUE(std::all_of(all, all + 128, [](int16_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(rec.dcLevels, rec.dcLevels + 8, [](int16_t v) { return v == 0; }));

    // P slices round half as much: levels only shrink; the field scan never changes the DC.
    std::mt19937 rng(Seed());
    for (int it = 0; it < 100; ++it) {
        ChromaCandidate i{}, p{}, fld{};
        FillResidual(&i.residual[0][0], 128, 16, Draw::kRandom, rng);
        std::memcpy(p.residual, i.residual, sizeof(i.residual));
        std::memcpy(fld.residual, i.residual, sizeof(i.residual));
        i.chromaQp = p.chromaQp = fld.chromaQp = PackQp(static_cast<int>(rng() % 40));
        i.sliceType = fld.sliceType = 2;
        p.sliceType = 0;
        (void)EncodeChromaCandidate(&i, 0, 0, nullptr);
        (void)EncodeChromaCandidate(&p, 0, 0, nullptr);
        (void)EncodeChromaCandidate(&fld, 1, 0, nullptr);
        // Eight DC levels, four per component. Chroma DC has no separate scan for fields, so the
        // field record must match the frame record exactly, while the P record may only be nearer
        // to zero.
        for (int k = 0; k < 8; ++k) {
            ASSERT_GE(std::abs(i.dcLevels[k]), std::abs(p.dcLevels[k]));
            ASSERT_EQ(i.dcLevels[k], fld.dcLevels[k]);
        }
    }
}

// ---- Luma 8x8.

// The coder's tiled levels as raw raster levels per block.
void TiledToRaw(const int16_t levels[256], bool field, RawMb* raw) {
    // The levels of a block lie in scan order as eight rows of eight within the block's quadrant
    // of a 16-wide array. For b = 3 and k = 10 the entry is 16 x (8 + 1) + 8 + 2 = 154.
    for (int b = 0; b < 4; ++b)
        for (int k = 0; k < 64; ++k)
            raw->luma8x8[b][Scan8(field)[k]] =
                levels[16 * (8 * (b / 2) + k / 8) + 8 * (b % 2) + k % 8];
}

TEST(encoder_Luma8x8Coder, ReconstructionAtEveryQp) {
    std::mt19937 rng(Seed());
    for (int qp = 0; qp < 52; ++qp) {
        for (const auto& res : Patterns(256, 16, rng)) {
            for (const uint32_t field : {0u, 1u}) {
                SCOPED_TRACE(::testing::Message() << "qp " << qp << " field " << field);
                alignas(16) int16_t recon[256], levels[256];
                const uint8_t cbp = EncodeLumaResidual8x8Plain(res.data(), PackQp(qp), recon,
                                                               levels, field, 0, nullptr);
                RawMb raw;
                TiledToRaw(levels, field, &raw);
                // The pattern is rebuilt from the levels alone, bit b for block b, so the coder
                // has to report exactly the blocks it left levels in, a block with one small level
                // included.
                uint8_t expectCbp = 0;
                for (int b = 0; b < 4; ++b)
                    for (int p = 0; p < 64; ++p) expectCbp |= (raw.luma8x8[b][p] != 0) << b;
                EXPECT_EQ(cbp, expectCbp);
                MbFixture mb;
                mb.SetHeader(qp, cbp, 0, false);
                mb.SetLevels(raw, field, false, true);
                const test::Expected e = test::ExpectLuma8x8(raw, qp, cbp);
                using Fn = void (*)(SliceMbContext*, int16_t*);
                const Fn decoders[2] = {
                    field ? DequantIdctLuma8x8FieldC : DequantIdctLuma8x8FrameC,
                    field ? DequantIdctLuma8x8FieldSse2 : DequantIdctLuma8x8FrameSse2};
                for (const Fn d : decoders) {
                    alignas(16) int16_t decoded[256];
                    d(&mb.ctx, decoded);
                    EXPECT_TRUE(MatchesDecoder(decoded, recon, e.luma.data(), e.ok, 256));
                }
                // Each block alone through the single-block coder gives the same.
                for (uint8_t b = 0; b < 4; ++b) {
                    // LoadBlock8x8FromMb takes quadrant b out of the 16-wide array into 64 packed
                    // values, once for the input and again for the two expected outputs. The SSE2
                    // single-block coder is thereby checked against the plain macroblock coder
                    // above.
                    alignas(16) int16_t block[64], brecon[64], blevels[64], tile[64];
                    LoadBlock8x8FromMb(res.data(), block, b);
                    EXPECT_EQ(EncodeIntra8x8BlockSse2(block, PackQp(qp), brecon, blevels, field, 0,
                                                      nullptr),
                              (cbp >> b) & 1u);
                    LoadBlock8x8FromMb(levels, tile, b);
                    EXPECT_TRUE(SameValues(blevels, tile, 64, 8));
                    LoadBlock8x8FromMb(recon, tile, b);
                    EXPECT_TRUE(SameValues(brecon, tile, 64, 8));
                }
                // At the finest quantiser the reconstruction stays within a step of the input.
                if (qp < 6) {
                    // The comparisons above would pass a coder and a decoder that err alike; this
                    // one holds the result against the input itself.
                    for (int i = 0; i < 256; ++i) ASSERT_LE(std::abs(recon[i] - res[i]), 2) << i;
                }
            }
        }
    }
}

TEST(encoder_Luma8x8Coder, ScanOrderAndSingleLevels) {
    std::mt19937 rng(Seed());
    alignas(16) int16_t res[64], rf[64], lf[64], rd[64], ld[64];
    for (int it = 0; it < 50; ++it) {
        FillResidual(res, 64, 8, Draw::kRandom, rng);
        const uint8_t qp = PackQp(static_cast<int>(rng() % 52));
        EXPECT_EQ(EncodeIntra8x8Block(res, qp, rf, lf, 0, 0, nullptr),
                  EncodeIntra8x8Block(res, qp, rd, ld, 1, 0, nullptr));
        EXPECT_TRUE(SameValues(rf, rd, 64, 8));
        // These tables go the other way from Scan8: they give the index at which raster position p
        // is stored, so both sides read the same coefficient.
        for (int p = 0; p < 64; ++p)
            EXPECT_EQ(lf[Zigzag8x8Position[p]], ld[FieldScan8x8Position[p]]);
    }
    // Constant: only the DC level, a flat reconstruction; a lone level of 1 is kept.
    std::fill(res, res + 64, int16_t{-3});
    EXPECT_EQ(EncodeIntra8x8Block(res, PackQp(20), rf, lf, 0, 0, nullptr), 1u);
    EXPECT_LT(lf[0], 0);
    EXPECT_TRUE(std::all_of(lf + 1, lf + 64, [](int16_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(rf, rf + 64, [&](int16_t v) { return v == rf[0] && v < 0; }));
    std::fill(res, res + 64, int16_t{0});
    EXPECT_EQ(EncodeIntra8x8Block(res, PackQp(0), rf, lf, 0, 0, nullptr), 0u);
    EXPECT_TRUE(std::all_of(rf, rf + 64, [](int16_t v) { return v == 0; }));
}

// Scaling lists (the default intra list and random ones): the levels of the weighted quantiser
// reconstruct as H.264 8.5.13 does with the weights, and as the decoder does with weighted
// levels wherever those fit its 16-bit level store.
TEST(encoder_Luma8x8Coder, ScalingListsReconstructWithTheWeights) {
    static const uint8_t kDefaultIntra[64] = {
        6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
        25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
        31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
    std::mt19937 rng(Seed());
    int standardCompared = 0, decoderCompared = 0, cases = 0;
    for (int list = 0; list < 3; ++list) {
        uint8_t w[64];
        for (int k = 0; k < 64; ++k) {
            // The default list is written in zig-zag order and w is kept in raster order, the form
            // that the coder and raw.w8 take. List 1 draws weights from 1 to 255 and list 2 the
            // narrower range from 4 to 63.
            w[kZigzag8x8[k]] =
                list == 0 ? kDefaultIntra[k]
                          : static_cast<uint8_t>(list == 1 ? 1 + rng() % 255 : 4 + rng() % 60);
        }
        for (int qp = 0; qp < 52; ++qp) {
            for (const auto& res : Patterns(256, 16, rng)) {
                for (const uint32_t field : {0u, 1u}) {
                    SCOPED_TRACE(::testing::Message()
                                 << "list " << list << " qp " << qp << " field " << field);
                    alignas(16) int16_t recon[256], levels[256];
                    const uint8_t cbp = EncodeLumaResidual8x8Sse2(res.data(), PackQp(qp), recon,
                                                                  levels, field, 1, w);
                    RawMb raw;
                    TiledToRaw(levels, field, &raw);
                    bool fits = true;
                    for (int p = 0; p < 64; ++p) raw.w8[p] = w[p];
                    // The decoder is fed levels already multiplied by their weights and stores
                    // them in 16 bits. A level of 1000 with weight 33 would be 33000, over 32767,
                    // and one such product takes the whole macroblock out of the decoder
                    // comparison.
                    for (int b = 0; b < 4; ++b)
                        for (int p = 0; p < 64; ++p)
                            fits = fits && std::abs(raw.luma8x8[b][p] * w[p]) <= 32767;
                    ++cases;
                    const test::Expected e = test::ExpectLuma8x8(raw, qp, cbp);
                    if (e.ok) {
                        ASSERT_TRUE(SameValues(recon, e.luma.data(), 256, 16));
                        ++standardCompared;
                    }
                    if (!fits) continue;
                    MbFixture mb;
                    mb.SetHeader(qp, cbp, 0, true);
                    mb.SetLevels(raw, field, true, true);
                    alignas(16) int16_t decoded[256];
                    (field ? DequantIdctLuma8x8FieldC : DequantIdctLuma8x8FrameC)(&mb.ctx, decoded);
                    ASSERT_TRUE(SameValues(recon, decoded, 256, 16));
                    ++decoderCompared;
                }
            }
        }
    }
    // Both references apply to nearly every case; the exceptions are the coarsest quantisers
    // (standard range) and the finest with small weights (the decoder's level store).
    EXPECT_GT(standardCompared, cases * 9 / 10);
    // Either comparison can be skipped, so the counters guard against a test that passes by
    // comparing too little. There are 3 x 52 x 7 x 2 = 2184 cases, and the decoder has to apply to
    // more than 1638 of them.
    EXPECT_GT(decoderCompared, cases * 3 / 4);
}

}  // namespace
}  // namespace zx::enc_test
