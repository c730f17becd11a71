// Intra mode availability, the most probable mode against the decoder's mode derivation, the
// prediction kernels' worked cases, the residual absolute sum and the chroma mode search with
// its order, records and tie-breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "encoder/motion/kernels/satd.h"
#include "encoder/transform/chroma_search.h"
#include "encoder/transform/intra_availability.h"
#include "encoder/transform/intra_luma_pred.h"
#include "encoder/transform/intra_mb_pred.h"
#include "encoder/transform/intra_mode_pred.h"
#include "recon/intra_mb.h"
#include "tests/encoder/transform_test_util.h"
#include "tests/recon/intra_reference.h"
#include "tests/recon/intra_test_util.h"
#include "tests/support/simd_switch.h"

namespace zx::enc_test {
namespace {

using intra_test::Plane;

// ---- Availability.

TEST(encoder_IntraAvailability, ModesFollowTheNeighboursTheyRead) {
    for (int p = 0; p < 16; ++p) {
        const IntraAvailability a = MakeIntraAvailability(p & 1, p & 2, p & 4, p & 8);
        EXPECT_EQ(a.bytes[kAvailAlways], 1);
        EXPECT_EQ(a.bytes[kAvailLeftTopCorner], (p & 11) == 11);
        for (uint8_t m = 0; m < 9; ++m) {
            const uint32_t ok = Intra4x4ModeAvailable(m, &a);
            EXPECT_EQ(ok, intra_test::ModeAllowed(m, a.left(), a.top(), a.topLeft()))
                << p << " " << int{m};
            EXPECT_EQ(ok, a.bytes[Intra4x4ModeAvailIndex[m]]) << p << " " << int{m};
            EXPECT_EQ(Intra4x4ModeMask(&a) >> m & 1, ok) << p << " " << int{m};
        }
        EXPECT_EQ(Intra4x4ModeMask(&a) >> 9, 0u) << p;
        EXPECT_EQ(Intra4x4ModeAvailable(9, &a), 0u);
    }
    auto modes = [](uint32_t l, uint32_t t, uint32_t tl) {
        const IntraAvailability a = MakeIntraAvailability(l, t, 1, tl);
        std::vector<int> m;
        for (uint8_t k = 0; k < 9; ++k)
            if (Intra4x4ModeAvailable(k, &a)) m.push_back(k);
        return m;
    };
    EXPECT_EQ(modes(1, 0, 0), (std::vector<int>{1, 2, 8}));
    EXPECT_EQ(modes(0, 1, 0), (std::vector<int>{0, 2, 3, 7}));
    EXPECT_EQ(modes(1, 1, 0), (std::vector<int>{0, 1, 2, 3, 7, 8}));
    EXPECT_EQ(modes(0, 0, 1), (std::vector<int>{2}));

    // Intra 16x16: single-neighbour modes hand the flag back; plane needs the corner too.
    EXPECT_EQ(Intra16x16ModeAvailable(0, 5, 0, 0), 5u);
    EXPECT_EQ(Intra16x16ModeAvailable(1, 0, 7, 0), 7u);
    EXPECT_EQ(Intra16x16ModeAvailable(2, 0, 0, 0), 1u);
    EXPECT_EQ(Intra16x16ModeAvailable(3, 1, 1, 0), 0u);
    EXPECT_EQ(Intra16x16ModeAvailable(3, 1, 1, 1), 1u);
    EXPECT_EQ(Intra16x16ModeAvailable(4, 1, 1, 1), 0u);
}

// ---- Most probable mode.

TEST(encoder_MostProbableMode, NeighbourTableIsTheDecoders) {
    for (int b = 0; b < 16; ++b) {
        EXPECT_EQ(IntraMpmNeighbourTable[b], Intra4x4NeighbourTable[kNeighboursFrame][b][0]) << b;
        EXPECT_EQ(IntraMpmNeighbourTable[16 + b], Intra4x4NeighbourTable[kNeighboursFrame][b][1])
            << b;
    }
}

// A neighbour macroblock as the decoder and the encoder see it.
struct NeighbourMb {
    uint8_t modes4x4[16];
    uint8_t modes8x8[16];
    uint8_t transform8x8 = 0;
    bool present = false;
    IntraModeSource Source() const {
        return present ? IntraModeSource{modes4x4, modes8x8, transform8x8} : IntraModeSource{};
    }
    const uint8_t* ModeArray() const {
        return present ? (transform8x8 ? modes8x8 : modes4x4) : nullptr;
    }
};

// Absent, inter, Intra 16x16, Intra 4x4 or Intra 8x8 coded, with random modes.
NeighbourMb RandomNeighbour(std::mt19937& rng) {
    NeighbourMb n;
    const int kind = static_cast<int>(rng() % 5);
    n.present = kind != 0;
    std::fill(n.modes4x4, n.modes4x4 + 16, kind == 2 ? 0x12 : 0x22);
    std::fill(n.modes8x8, n.modes8x8 + 16, 0x22);
    if (kind == 3) {
        for (uint8_t& m : n.modes4x4) m = static_cast<uint8_t>(rng() % 9);
    } else if (kind == 4) {
        n.transform8x8 = 1;
        for (int q = 0; q < 4; ++q)
            std::fill(n.modes8x8 + 4 * q, n.modes8x8 + 4 * q + 4, rng() % 9);
    }
    return n;
}

// For chosen modes of every block, the (prev flag, rem) pairs from the encoder's predicted
// modes, decoded by the decoder's macroblock reconstruction, give back the chosen modes.
TEST(encoder_MostProbableMode, MatchesTheDecodersDerivation) {
    std::mt19937 rng(Seed());
    for (int it = 0; it < 400; ++it) {
        for (const bool eight : {false, true}) {
            const NeighbourMb left = RandomNeighbour(rng), top = RandomNeighbour(rng);
            const uint32_t constrained = rng() % 2;
            SCOPED_TRACE(::testing::Message() << "seed " << Seed() << " iteration " << it << " 8x8 "
                                              << eight << " constrained " << constrained);
            const int blocks = eight ? 4 : 16;
            uint8_t chosen[16], prev[16], rem[16];
            uint8_t cur[16];
            std::fill(cur, cur + 16, 0x22);
            for (int n = 0; n < blocks; ++n) {
                const uint8_t* modes[3] = {cur, left.ModeArray(), top.ModeArray()};
                const uint32_t pm = eight ? PredIntra8x8Mode(n, constrained, modes)
                                          : PredIntra4x4Mode(n, constrained, modes);
                ASSERT_LE(pm, 8u);
                chosen[n] = static_cast<uint8_t>(rng() % 3 ? rng() % 9 : pm);
                prev[n] = chosen[n] == pm;
                rem[n] = static_cast<uint8_t>(chosen[n] < pm ? chosen[n] : chosen[n] - 1);
                if (eight) {
                    std::fill(cur + 4 * n, cur + 4 * n + 4, chosen[n]);
                } else {
                    cur[n] = chosen[n];
                }
            }
            std::mt19937 samples(it);
            Plane plane(16, 16, 16, samples);
            uint8_t dec4[16], dec8[16];
            std::fill(dec4, dec4 + 16, 0x22);
            std::fill(dec8, dec8 + 16, 0x22);
            IntraLumaMbArgs a{};
            a.dst = plane.At(0, 0);
            a.pitch = plane.stride;
            a.left = left.Source();
            a.top = top.Source();
            a.curModes4x4 = dec4;
            a.curModes8x8 = dec8;
            a.prevFlags = prev;
            a.remModes = rem;
            a.constrainedIntraPred = static_cast<uint8_t>(constrained);
            if (eight) {
                ReconIntra8x8Mb(a, false);
                for (int n = 0; n < 4; ++n) ASSERT_EQ(dec8[4 * n], chosen[n]) << "block " << n;
            } else {
                ReconIntra4x4Mb(a, false);
                for (int n = 0; n < 16; ++n) ASSERT_EQ(dec4[n], chosen[n]) << "block " << n;
            }
        }
    }
}

TEST(encoder_MostProbableMode, WorkedCases) {
    uint8_t cur[16] = {};
    for (int b = 0; b < 16; ++b) cur[b] = static_cast<uint8_t>(b % 9);
    // No neighbours: the blocks on the macroblock's top or left edge predict DC.
    const uint8_t* alone[3] = {cur, nullptr, nullptr};
    for (uint32_t b : {0u, 1u, 2u, 4u, 5u, 8u, 10u})
        EXPECT_EQ(PredIntra4x4Mode(b, 0, alone), 2u) << b;
    EXPECT_EQ(PredIntra4x4Mode(3, 0, alone), std::min<uint32_t>(cur[2], cur[1]));
    // Inter left neighbour (0x22): DC from it unless constrained intra makes the result DC.
    uint8_t inter[16], upper[16];
    std::fill(inter, inter + 16, 0x22);
    std::fill(upper, upper + 16, 1);
    const uint8_t* withInter[3] = {cur, inter, upper};
    // Their upper neighbours: the upper macroblock's block 10 (mode 1), then own blocks 0, 2, 8.
    const uint32_t blocks[4] = {0, 2, 8, 10};
    const uint32_t want[4] = {1, std::min<uint32_t>(2, cur[0]), std::min<uint32_t>(2, cur[2]),
                              std::min<uint32_t>(2, cur[8])};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(PredIntra4x4Mode(blocks[i], 0, withInter), want[i]) << blocks[i];
        EXPECT_EQ(PredIntra4x4Mode(blocks[i], 1, withInter), 2u) << blocks[i];
    }
    // An 8x8-coded upper neighbour with modes (0, 1, 5, 7): blocks 0 and 1 read 5, 4 and 5 read 7
    // (all other modes 8, so the minimum is the upper mode).
    uint8_t up8[16];
    const uint8_t q[4] = {0, 1, 5, 7};
    for (int b = 0; b < 16; ++b) up8[b] = q[b / 4];
    uint8_t eights[16];
    std::fill(eights, eights + 16, 8);
    const uint8_t* with8x8[3] = {eights, eights, up8};
    EXPECT_EQ(PredIntra4x4Mode(0, 0, with8x8), 5u);
    EXPECT_EQ(PredIntra4x4Mode(1, 0, with8x8), 5u);
    EXPECT_EQ(PredIntra4x4Mode(4, 0, with8x8), 7u);
    EXPECT_EQ(PredIntra4x4Mode(5, 0, with8x8), 7u);
    // 8x8 block 3 reads the current macroblock's 4x4 blocks 9 (left) and 6 (upper).
    uint8_t own[16];
    std::fill(own, own + 16, 8);
    own[9] = 4;
    own[6] = 6;
    const uint8_t* inside[3] = {own, nullptr, nullptr};
    EXPECT_EQ(PredIntra8x8Mode(3, 0, inside), 4u);
}

// ---- Worked cases of the predictors.

// A macroblock in a plane whose neighbours the caller sets.
struct MbPlane {
    std::mt19937 rng{1};
    Plane p{48, 48, 16, rng};
    uint8_t* Mb() { return p.At(16, 16); }
};

TEST(encoder_IntraMbPred, Intra16x16WorkedCases) {
    alignas(16) uint8_t pred[256];
    alignas(16) int16_t res[256];
    auto all = [&](int v) {
        return std::all_of(pred, pred + 256, [v](uint8_t s) { return s == v; });
    };
    for (const PredictIntra16x16ResidualFn fn :
         {PredictIntra16x16ResidualPlain, PredictIntra16x16ResidualSse2}) {
        MbPlane m;
        ASSERT_EQ(fn(m.Mb(), m.p.stride, pred, res, 0, 0, 2), 0);
        EXPECT_TRUE(all(128));
        for (int x = 0; x < 16; ++x) *m.p.At(16 + x, 15) = static_cast<uint8_t>(x);
        ASSERT_EQ(fn(m.Mb(), m.p.stride, pred, res, 1, 0, 2), 0);
        EXPECT_TRUE(all(8));  // (120 + 8) >> 4
        for (int y = 0; y < 16; ++y) *m.p.At(15, 16 + y) = 255;
        ASSERT_EQ(fn(m.Mb(), m.p.stride, pred, res, 0, 1, 2), 0);
        EXPECT_TRUE(all(255));
        for (int x = 0; x < 16; ++x) *m.p.At(16 + x, 15) = 0;
        ASSERT_EQ(fn(m.Mb(), m.p.stride, pred, res, 1, 1, 2), 0);
        EXPECT_TRUE(all(128));  // (4080 + 16) >> 5
        // Plane on ramps 0, 16, .., 240 with corner 0, and mirrored with corner 255.
        for (int i = 0; i < 16; ++i)
            *m.p.At(16 + i, 15) = *m.p.At(15, 16 + i) = static_cast<uint8_t>(16 * i);
        *m.p.At(15, 15) = 0;
        ASSERT_EQ(fn(m.Mb(), m.p.stride, pred, res, 1, 1, 3), 0);
        EXPECT_EQ(pred[0], 21);
        EXPECT_EQ(pred[255], 255);
        for (int i = 0; i < 16; ++i)
            *m.p.At(16 + i, 15) = *m.p.At(15, 16 + i) = static_cast<uint8_t>(240 - 16 * i);
        *m.p.At(15, 15) = 255;
        ASSERT_EQ(fn(m.Mb(), m.p.stride, pred, res, 1, 1, 3), 0);
        EXPECT_EQ(pred[0], 223);
        EXPECT_EQ(pred[255], 0);
        // Residuals reach +/-255 without saturating; mode 4 writes nothing.
        for (int i = 0; i < 16; ++i) *m.p.At(16 + i, 15) = 255;
        *m.p.At(16, 16) = 0;
        *m.p.At(17, 16) = 255;
        ASSERT_EQ(fn(m.Mb(), m.p.stride, pred, res, 1, 0, 0), 0);
        EXPECT_EQ(res[0], -255);
        for (int i = 0; i < 16; ++i) *m.p.At(16 + i, 15) = 0;
        ASSERT_EQ(fn(m.Mb(), m.p.stride, pred, res, 1, 0, 0), 0);
        EXPECT_EQ(res[1], 255);
        // A null residual gives the same prediction alone, in every mode.
        for (int32_t mode = 0; mode < 4; ++mode) {
            alignas(16) uint8_t withResidual[256];
            ASSERT_EQ(fn(m.Mb(), m.p.stride, withResidual, res, 1, 1, mode), 0);
            std::memset(pred, 0x33, sizeof(pred));
            ASSERT_EQ(fn(m.Mb(), m.p.stride, pred, nullptr, 1, 1, mode), 0);
            EXPECT_EQ(std::memcmp(pred, withResidual, sizeof(pred)), 0) << "mode " << mode;
        }
        std::memset(pred, 0x33, sizeof(pred));
        std::memset(res, 0x33, sizeof(res));
        EXPECT_EQ(fn(m.Mb(), m.p.stride, pred, res, 1, 1, 4), -1);
        EXPECT_TRUE(all(0x33));
        EXPECT_EQ(res[255], 0x3333);
    }
}

TEST(encoder_IntraMbPred, ChromaWorkedCases) {
    alignas(16) uint8_t pred[128];
    alignas(16) int16_t res[128];
    // Value of component c in 4x4 block b of the prediction.
    auto at = [&](int c, int b) { return pred[16 * 4 * (b / 2) + 8 * (b % 2) + c]; };
    MbPlane m;
    uint8_t* top = m.p.At(16, 15);
    auto left = [&](int y, int c) -> uint8_t& { return *m.p.At(14 + c, 16 + y); };
    ASSERT_EQ(PredictChromaIntraResidual(m.Mb(), m.p.stride, pred, res, 0, 0, 0), 0);
    EXPECT_TRUE(std::all_of(pred, pred + 128, [](uint8_t v) { return v == 128; }));
    // Only the top: Cb 10 above columns 0..3, 20 above 4..7; block 2 borrows the left top.
    for (int x = 0; x < 8; ++x) top[2 * x] = x < 4 ? 10 : 20;
    PredictChromaDcResidual(m.Mb(), m.p.stride, pred, res, 1, 0);
    EXPECT_EQ(at(0, 0), 10);
    EXPECT_EQ(at(0, 1), 20);
    EXPECT_EQ(at(0, 2), 10);
    EXPECT_EQ(at(0, 3), 20);
    // Only the left: Cr 30 beside rows 0..3, 40 beside 4..7; block 1 borrows the upper left.
    for (int y = 0; y < 8; ++y) left(y, 1) = y < 4 ? 30 : 40;
    PredictChromaDcResidual(m.Mb(), m.p.stride, pred, res, 0, 1);
    EXPECT_EQ(at(1, 0), 30);
    EXPECT_EQ(at(1, 1), 30);
    EXPECT_EQ(at(1, 2), 40);
    EXPECT_EQ(at(1, 3), 40);
    // Both: top 0 and left 255 give 128, 0, 255, 128; Cr stays independent of Cb.
    for (int x = 0; x < 8; ++x) {
        top[2 * x] = 0;
        top[2 * x + 1] = 255;
    }
    for (int y = 0; y < 8; ++y) left(y, 0) = left(y, 1) = 255;
    PredictChromaDcResidual(m.Mb(), m.p.stride, pred, res, 1, 1);
    EXPECT_EQ(at(0, 0), 128);
    EXPECT_EQ(at(0, 1), 0);
    EXPECT_EQ(at(0, 2), 255);
    EXPECT_EQ(at(0, 3), 128);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(at(1, b), 255);
    // Plane: top 0 above columns 0..3 and 255 above 4..7, corner 0, left 100.
    for (int x = 0; x < 8; ++x) top[2 * x] = top[2 * x + 1] = x < 4 ? 0 : 255;
    top[-2] = top[-1] = 0;
    for (int y = 0; y < 8; ++y) left(y, 0) = left(y, 1) = 100;
    PredictChromaPlaneResidual(m.Mb(), m.p.stride, pred, res);
    const uint8_t row0[8] = {31, 73, 115, 158, 200, 242, 255, 255};
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(pred[2 * x], row0[x]) << x;
        EXPECT_EQ(pred[2 * x + 1], row0[x]) << x;
    }
    // Horizontal and vertical copy the neighbours; mode 4 writes nothing.
    ASSERT_EQ(PredictChromaIntraResidual(m.Mb(), m.p.stride, pred, res, 1, 1, 1), 0);
    for (int y = 0; y < 8; ++y)
        for (int i = 0; i < 16; ++i) ASSERT_EQ(pred[16 * y + i], left(y, i % 2));
    ASSERT_EQ(PredictChromaIntraResidual(m.Mb(), m.p.stride, pred, res, 1, 1, 2), 0);
    for (int y = 0; y < 8; ++y) ASSERT_EQ(std::memcmp(pred + 16 * y, top, 16), 0);
    std::memset(pred, 0x33, sizeof(pred));
    EXPECT_EQ(PredictChromaIntraResidual(m.Mb(), m.p.stride, pred, res, 1, 1, 4), -1);
    EXPECT_TRUE(std::all_of(pred, pred + 128, [](uint8_t v) { return v == 0x33; }));
}

TEST(encoder_IntraLumaPred, WorkedCases) {
    std::mt19937 rng(Seed());
    Plane plane(32, 32, 16, rng);
    std::fill(plane.bytes.begin(), plane.bytes.end(), uint8_t{255});
    uint8_t* block = plane.At(4, 4);
    alignas(16) uint8_t pred[16];
    alignas(16) int16_t res[16];
    const IntraAvailability all = MakeIntraAvailability(1, 1, 1, 1);
    // All-255 neighbours give 255 in every mode, in both forms.
    for (uint32_t mode = 0; mode < 9; ++mode) {
        PredictIntra4x4ByModeSse2(block, plane.stride, pred, res, &all, mode);
        EXPECT_TRUE(std::all_of(pred, pred + 16, [](uint8_t v) { return v == 255; })) << mode;
        Intra8x8WorkBlock work;
        PredictIntra8x8ByMode(block, plane.stride, &all, static_cast<uint8_t>(mode), &work);
        EXPECT_TRUE(
            std::all_of(work.prediction, work.prediction + 64, [](uint8_t v) { return v == 255; }));
    }
    // DC without neighbours is 128; with only the left it ignores the row above.
    const IntraAvailability none = MakeIntraAvailability(0, 0, 0, 0);
    const IntraAvailability leftOnly = MakeIntraAvailability(1, 0, 0, 0);
    for (int y = 0; y < 4; ++y) *plane.At(3, 4 + y) = 40;
    for (const int32_t simd : {0, 1}) {
        test::SimdSwitch sw(simd);
        Intra4x4NeighbourRecord rec{};
        LoadIntra4x4Neighbours(block, plane.stride, &none, &rec);
        if (simd) {
            PredictIntra4x4ByModeSse2(block, plane.stride, pred, res, &none, 2);
        } else {
            PredictIntra4x4ByModePlain(&rec, pred, res, &none, 2);
        }
        EXPECT_TRUE(std::all_of(pred, pred + 16, [](uint8_t v) { return v == 128; }));
        LoadIntra4x4Neighbours(block, plane.stride, &leftOnly, &rec);
        if (simd) {
            PredictIntra4x4ByModeSse2(block, plane.stride, pred, res, &leftOnly, 2);
        } else {
            PredictIntra4x4ByModePlain(&rec, pred, res, &leftOnly, 2);
        }
        EXPECT_TRUE(std::all_of(pred, pred + 16, [](uint8_t v) { return v == 40; }));
        // Reconstruction clips: -300 on a prediction of 40 gives 0, +300 on 40 gives 255.
        alignas(16) int16_t r[16];
        for (int i = 0; i < 16; ++i) r[i] = i % 2 ? 300 : -300;
        ReconIntra4x4BlockForRd(block, plane.stride, r, &leftOnly, 1);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(plane.Get(4 + i % 4, 4 + i / 4), i % 2 ? 255 : 0);
        std::fill(plane.bytes.begin(), plane.bytes.end(), uint8_t{255});
        for (int y = 0; y < 4; ++y) *plane.At(3, 4 + y) = 40;
    }
    // A mode above 8 writes nothing.
    std::memset(pred, 0x33, sizeof(pred));
    PredictIntra4x4ByModeSse2(block, plane.stride, pred, res, &all, 9);
    EXPECT_TRUE(std::all_of(pred, pred + 16, [](uint8_t v) { return v == 0x33; }));
    Intra8x8WorkBlock work;
    std::memset(&work, 0x33, sizeof(work));
    PredictIntra8x8ByMode(block, plane.stride, &all, 9, &work);
    EXPECT_TRUE(
        std::all_of(work.prediction, work.prediction + 64, [](uint8_t v) { return v == 0x33; }));
    // SubtractPrediction8x8: equal halves give 0, source 0 under 255 gives -255.
    std::memset(work.prediction, 255, 64);
    std::memset(work.source, 0, 64);
    alignas(16) int16_t r64[64];
    SubtractPrediction8x8(&work, r64);
    EXPECT_TRUE(std::all_of(r64, r64 + 64, [](int16_t v) { return v == -255; }));
}

TEST(encoder_ResidualAbsSum, Sums) {
    alignas(16) int16_t r[128];
    for (const ResidualAbsSum128Fn fn : {ResidualAbsSum128Plain, ResidualAbsSum128Sse2}) {
        std::fill(r, r + 128, int16_t{255});
        EXPECT_EQ(fn(r), 32640u);
        std::fill(r, r + 128, int16_t{-255});
        EXPECT_EQ(fn(r), 32640u);
        std::fill(r, r + 128, int16_t{0});
        EXPECT_EQ(fn(r), 0u);
        uint32_t want = 0;
        for (int i = 0; i < 128; ++i) {
            r[i] = static_cast<int16_t>((i * 37) % 511 - 255);
            want += static_cast<uint32_t>(std::abs(r[i]));
        }
        EXPECT_EQ(fn(r), want);
        std::fill(r, r + 128, int16_t{-32768});
        EXPECT_EQ(fn(r), 128u * 32768u);
    }
}

// ---- Chroma mode search.

// A chroma macroblock with given neighbours and source.
struct ChromaMb {
    std::mt19937 rng;
    Plane p;
    explicit ChromaMb(uint32_t seed) : rng(seed), p(48, 48, 16, rng) {}
    uint8_t* Mb() { return p.At(16, 16); }
};

TEST(encoder_ChromaSearch, OrderRecordsAndTies) {
    for (const int32_t simd : {0, 1}) {
        test::SimdSwitch sw(simd);
        ChromaCandidatePair pair;
        // No neighbour: DC alone, predicting 128, into record 1.
        {
            ChromaMb m(3);
            EXPECT_EQ(SearchChromaIntraMode(m.Mb(), m.p.stride, 0, 0, 0, &pair), 0u);
            EXPECT_EQ(pair.bestIndex, 1);
            const uint8_t* pr = &pair.candidates[1].prediction[0][0];
            EXPECT_TRUE(std::all_of(pr, pr + 128, [](uint8_t v) { return v == 128; }));
        }
        // Flat neighbours and source: every trial costs 0, DC stays.
        {
            ChromaMb m(4);
            std::fill(m.p.bytes.begin(), m.p.bytes.end(), uint8_t{90});
            EXPECT_EQ(SearchChromaIntraMode(m.Mb(), m.p.stride, 1, 1, 1, &pair), 0u);
            EXPECT_EQ(pair.bestIndex, 1);
            EXPECT_EQ(pair.candidates[1].searchCost, 0u);
        }
        // Rows that repeat their left neighbours: horizontal is exact and every other trial
        // dearer. DC into record 1, horizontal into 0 (best), vertical and plane into 1.
        ChromaMb m(5);
        for (int y = 0; y < 8; ++y)
            for (int i = 0; i < 16; ++i) *m.p.At(16 + i, 16 + y) = *m.p.At(14 + i % 2, 16 + y);
        EXPECT_EQ(SearchChromaIntraMode(m.Mb(), m.p.stride, 1, 1, 1, &pair), 1u);
        EXPECT_EQ(pair.bestIndex, 0);
        EXPECT_EQ(pair.candidates[0].predMode, 1);
        EXPECT_EQ(pair.candidates[0].searchCost, 0u);
        EXPECT_EQ(pair.candidates[1].predMode, 3);
        // The winner's residual is what the single-mode predictor gives.
        alignas(16) uint8_t pred[128];
        alignas(16) int16_t res[128];
        ASSERT_EQ(PredictChromaIntraResidual(m.Mb(), m.p.stride, pred, res, 1, 1, 1), 0);
        EXPECT_EQ(std::memcmp(res, pair.candidates[0].residual, sizeof(res)), 0);
        // Without the corner plane never runs, without the top neither vertical nor plane.
        EXPECT_EQ(SearchChromaIntraMode(m.Mb(), m.p.stride, 1, 1, 0, &pair), 1u);
        EXPECT_EQ(pair.candidates[1 - pair.bestIndex].predMode, 2);
        EXPECT_EQ(SearchChromaIntraMode(m.Mb(), m.p.stride, 0, 1, 1, &pair), 1u);
        EXPECT_EQ(pair.candidates[1 - pair.bestIndex].predMode, 0);
        // Only the top: DC and vertical; a source equal to the row above makes vertical exact.
        for (int y = 0; y < 8; ++y) std::memcpy(m.p.At(16, 16 + y), m.p.At(16, 15), 16);
        EXPECT_EQ(SearchChromaIntraMode(m.Mb(), m.p.stride, 1, 0, 0, &pair), 2u);
        EXPECT_EQ(pair.candidates[pair.bestIndex].searchCost, 0u);
    }
}

// The search picks the cheapest trial by the residual sum, the earliest of equal ones.
TEST(encoder_ChromaSearch, CheapestTrialOnRandomPictures) {
    std::mt19937 rng(Seed());
    for (int it = 0; it < 300; ++it) {
        ChromaMb m(static_cast<uint32_t>(rng()));
        if (it % 3 == 0) intra_test::FillPattern(m.p, 1 + static_cast<int>(rng() % 3), rng);
        const uint32_t top = rng() % 2, left = rng() % 2, corner = rng() % 2;
        uint32_t best = 0, bestCost = 0xffffffff;
        for (int mode = 0; mode < 4; ++mode) {
            if ((mode == 1 && !left) || (mode == 2 && !top) ||
                (mode == 3 && !(top && left && corner)))
                continue;
            alignas(16) uint8_t pred[128];
            alignas(16) int16_t res[128];
            ASSERT_EQ(PredictChromaIntraResidual(m.Mb(), m.p.stride, pred, res, top, left, mode),
                      0);
            const uint32_t cost = ResidualAbsSum128Plain(res);
            if (cost < bestCost) {
                best = static_cast<uint32_t>(mode);
                bestCost = cost;
            }
        }
        ChromaCandidatePair pair;
        ASSERT_EQ(SearchChromaIntraMode(m.Mb(), m.p.stride, top, left, corner, &pair), best) << it;
        EXPECT_EQ(pair.candidates[pair.bestIndex].searchCost, bestCost);
        EXPECT_EQ(pair.candidates[pair.bestIndex].predMode, best);
    }
}

// The SATD price of one chroma trial: the SATD of each component's 8x8 block against its
// prediction (de-interleaved) plus lambda times the mode's ue(v) length.
int32_t SatdTrialCost(const uint8_t* src, uint32_t stride, uint32_t top, uint32_t left, int mode,
                      int32_t lambda) {
    alignas(16) uint8_t pred[128];
    alignas(16) int16_t res[128];
    EXPECT_EQ(PredictChromaIntraResidual(src, stride, pred, res, top, left, mode), 0);
    int32_t satd = 0;
    for (int c = 0; c < 2; ++c) {
        uint8_t a[64], b[64];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                a[8 * y + x] = src[y * stride + 2 * x + c];
                b[8 * y + x] = pred[16 * y + 2 * x + c];
            }
        satd += static_cast<int32_t>(Satd8x8(a, 8, b, 8));
    }
    static constexpr int32_t kBits[4] = {1, 3, 3, 5};
    return satd + lambda * kBits[mode];
}

TEST(encoder_ChromaSearchSatd, OrderRecordsAndTies) {
    ChromaCandidatePair pair;
    {
        ChromaMb m(3);
        EXPECT_EQ(SearchChromaIntraModeSatd(m.Mb(), m.p.stride, 0, 0, 0, &pair, 91), 0u);
        EXPECT_EQ(pair.bestIndex, 1);
        const uint8_t* pr = &pair.candidates[1].prediction[0][0];
        EXPECT_TRUE(std::all_of(pr, pr + 128, [](uint8_t v) { return v == 128; }));
    }
    // A source equal to its DC prediction: no later trial can replace DC.
    {
        ChromaMb m(4);
        std::fill(m.p.bytes.begin(), m.p.bytes.end(), uint8_t{90});
        EXPECT_EQ(SearchChromaIntraModeSatd(m.Mb(), m.p.stride, 1, 1, 1, &pair, 1), 0u);
        EXPECT_EQ(pair.bestIndex, 1);
    }
    // Horizontal exact, the others dearer: DC into 1, horizontal into 0, vertical and plane
    // into 1; the winner's residual is the single-mode predictor's.
    ChromaMb m(5);
    for (int y = 0; y < 8; ++y)
        for (int i = 0; i < 16; ++i) *m.p.At(16 + i, 16 + y) = *m.p.At(14 + i % 2, 16 + y);
    EXPECT_EQ(SearchChromaIntraModeSatd(m.Mb(), m.p.stride, 1, 1, 1, &pair, 1), 1u);
    EXPECT_EQ(pair.bestIndex, 0);
    EXPECT_EQ(pair.candidates[0].predMode, 1);
    EXPECT_EQ(pair.candidates[1].predMode, 3);
    alignas(16) uint8_t pred[128];
    alignas(16) int16_t res[128];
    ASSERT_EQ(PredictChromaIntraResidual(m.Mb(), m.p.stride, pred, res, 1, 1, 1), 0);
    EXPECT_EQ(std::memcmp(res, pair.candidates[0].residual, sizeof(res)), 0);
    EXPECT_EQ(SearchChromaIntraModeSatd(m.Mb(), m.p.stride, 1, 1, 0, &pair, 1), 1u);
    EXPECT_EQ(pair.candidates[1 - pair.bestIndex].predMode, 2);
    EXPECT_EQ(SearchChromaIntraModeSatd(m.Mb(), m.p.stride, 0, 1, 1, &pair, 1), 1u);
    EXPECT_EQ(pair.candidates[1 - pair.bestIndex].predMode, 0);
}

// On random pictures the cheapest trial by SATD plus mode cost wins, the earliest of equal
// ones; horizontal against DC is also tried at the lambda where the two tie (DC stays) and one
// below (horizontal wins).
TEST(encoder_ChromaSearchSatd, CheapestTrialAndTheModeCostTie) {
    std::mt19937 rng(Seed());
    int ties = 0;
    for (int it = 0; it < 400; ++it) {
        ChromaMb m(static_cast<uint32_t>(rng()));
        if (it % 3 == 0) intra_test::FillPattern(m.p, 1 + static_cast<int>(rng() % 3), rng);
        const uint32_t top = rng() % 2, left = rng() % 2, corner = rng() % 2;
        const auto lambda = static_cast<int32_t>(1 + rng() % 91);
        uint32_t best = 0;
        int32_t bestCost = 1 << 30;
        for (int mode = 0; mode < 4; ++mode) {
            if ((mode == 1 && !left) || (mode == 2 && !top) ||
                (mode == 3 && !(top && left && corner)))
                continue;
            const int32_t cost = SatdTrialCost(m.Mb(), m.p.stride, top, left, mode, lambda);
            if (cost < bestCost) {
                best = static_cast<uint32_t>(mode);
                bestCost = cost;
            }
        }
        ChromaCandidatePair pair;
        ASSERT_EQ(SearchChromaIntraModeSatd(m.Mb(), m.p.stride, top, left, corner, &pair, lambda),
                  best)
            << it;
        EXPECT_EQ(pair.candidates[pair.bestIndex].predMode, best);
    }
    // Left only, rows repeating their left neighbours of small spread: horizontal costs no SATD
    // and 2 lambda more mode bits than DC, whose SATD is the gap.
    for (int v = 1; v < 60; ++v) {
        ChromaMb m(6);
        for (int y = 0; y < 8; ++y) {
            *m.p.At(14, 16 + y) = static_cast<uint8_t>(100 + (y * v) % 7);
            *m.p.At(15, 16 + y) = static_cast<uint8_t>(120 + (y * v * 3) % 5);
            for (int i = 0; i < 16; ++i) *m.p.At(16 + i, 16 + y) = *m.p.At(14 + i % 2, 16 + y);
        }
        const int32_t gap = SatdTrialCost(m.Mb(), m.p.stride, 0, 1, 0, 0) -
                            SatdTrialCost(m.Mb(), m.p.stride, 0, 1, 1, 0);
        if (gap < 4 || gap % 2 || gap / 2 > 91) continue;
        ++ties;
        ChromaCandidatePair pair;
        // gap = 2 lambda: equal costs, DC stays; one lambda less and horizontal wins.
        EXPECT_EQ(SearchChromaIntraModeSatd(m.Mb(), m.p.stride, 0, 1, 0, &pair, gap / 2), 0u);
        EXPECT_EQ(SearchChromaIntraModeSatd(m.Mb(), m.p.stride, 0, 1, 0, &pair, gap / 2 - 1), 1u);
    }
    EXPECT_GT(ties, 0);
}

}  // namespace
}  // namespace zx::enc_test
