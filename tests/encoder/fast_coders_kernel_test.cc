// The fast path's kernels: the paired-mode intra 4x4 residual against the single-mode SSE2
// predictor for every pair of allowed modes under every availability pattern, and the fast
// residual coders (plain = SSE2, and their levels against the full coders').
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/rounding.h"
#include "encoder/transform/chroma_coder.h"
#include "encoder/transform/intra4x4_pair.h"
#include "encoder/transform/intra_availability.h"
#include "encoder/transform/intra_luma_pred.h"
#include "encoder/transform/luma4x4_coder.h"
#include "tests/encoder/transform_test_util.h"
#include "tests/recon/intra_test_util.h"
#include "tests/support/simd_switch.h"

namespace zx::enc_test {
namespace {

// One call codes two prediction modes against the same block and writes both residuals side by
// side in rows of eight. Each half must equal what the single-mode predictor gives for that mode
// alone, so one mode may not disturb the other's samples.
TEST(PredictIntra4x4Residual, EachHalfIsTheSingleModeResidual) {
    std::mt19937 rng(Seed());
    SCOPED_TRACE(::testing::Message() << "seed " << Seed());
    for (int kind = 0; kind < 4; ++kind) {
        intra_test::Plane plane(32, 16, 8, rng);
        intra_test::FillPattern(plane, kind, rng);
        // The four low bits of the pattern become the four availability flags, lowest bit first:
        // pattern 5 (binary 0101) sets the first and third and clears the others.
        for (int pattern = 0; pattern < 16; ++pattern) {
            const IntraAvailability a = MakeIntraAvailability(
                pattern & 1, (pattern >> 1) & 1, (pattern >> 2) & 1, (pattern >> 3) & 1);
            const uint8_t* block = plane.At(4, 4);
            alignas(16) int16_t source[32];
            // Each row holds the block's four samples twice, because both modes subtract from the
            // same pixels: at y = 1, both x = 2 and x = 6 read column 2 of the block's second row.
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x) source[8 * y + x] = block[y * plane.stride + x % 4];
            for (uint32_t m1 = 0; m1 < 9; ++m1) {
                if (!Intra4x4ModeAvailable(static_cast<uint8_t>(m1), &a)) continue;
                // The tenth round stands for "no second mode". It skips the availability test
                // below because 9 is not a prediction mode; the first mode has no such round and
                // is always a real one.
                for (uint32_t m2 = 0; m2 <= 9; ++m2) {
                    const uint32_t second = m2 == 9 ? kIntra4x4PairNoMode : m2;
                    if (m2 < 9 && !Intra4x4ModeAvailable(static_cast<uint8_t>(m2), &a)) continue;
                    SCOPED_TRACE(::testing::Message()
                                 << "pattern " << kind << " availability " << pattern << " modes "
                                 << m1 << ", " << second);
                    alignas(16) int16_t out[32];
                    PredictIntra4x4Residual(block, plane.stride, source, out, &a, m1, second);
                    alignas(16) uint8_t pred[16];
                    alignas(16) int16_t want[2][16];
                    PredictIntra4x4ByModeSse2(block, plane.stride, pred, want[0], &a, m1);
                    if (second != kIntra4x4PairNoMode) {
                        PredictIntra4x4ByModeSse2(block, plane.stride, pred, want[1], &a, second);
                    } else {
                        // No second mode: its half is the source itself.
                        for (int i = 0; i < 16; ++i) want[1][i] = source[8 * (i / 4) + i % 4];
                    }
                    // Sample 6 is row 1, column 2: the first half has it at out[10] and the second
                    // at out[14], while the single-mode result keeps it at index 6.
                    for (int i = 0; i < 16; ++i) {
                        ASSERT_EQ(out[8 * (i / 4) + i % 4], want[0][i]) << "first, sample " << i;
                        ASSERT_EQ(out[8 * (i / 4) + 4 + i % 4], want[1][i]) << "second, " << i;
                    }
                }
            }
        }
    }
}

// ---- Fast residual coders

uint8_t QpOf(std::mt19937& rng) { return PackQp(static_cast<int>(rng() % 52)); }

TEST(EncodeLumaResidual4x4Fast, LevelsOfTheFullCoderAndNothingElse) {
    std::mt19937 rng(Seed());
    SCOPED_TRACE(::testing::Message() << "seed " << Seed());
    for (const Draw draw : kDraws) {
        for (int iter = 0; iter < 200; ++iter) {
            SCOPED_TRACE(::testing::Message() << DrawName(draw) << " iteration " << iter);
            alignas(16) int16_t residual[256];
            FillResidual(residual, 256, 16, draw, rng);
            // Every other realistic draw is shrunk. The division truncates towards zero, so
            // residuals of magnitude 7 or less vanish and the coders also meet sparse, low-cost
            // blocks.
            if (draw == Draw::kRealistic && iter % 2) {
                for (int16_t& r : residual) r = static_cast<int16_t>(r / 8);
            }
            const uint8_t qp = QpOf(rng);
            const uint32_t field = rng() % 2;
            alignas(16) int16_t full[256], recon[256], plain[256], sse2[256], reconFast[256];
            (void)EncodeLumaResidual4x4Plain(residual, qp, recon, full, field, 0, nullptr);
            // The sentinel goes in before both fast calls, which share this buffer, so the single
            // check at the end covers the two of them.
            for (int16_t& v : reconFast) v = kSentinel;
            // Stale patterns make a skipped write visible: a level that a fast coder leaves alone,
            // even one that should be zero, stays at 0x1111 or 0x2222.
            std::memset(plain, 0x11, sizeof plain);
            std::memset(sse2, 0x22, sizeof sse2);
            EncodeLumaResidual4x4FastPlain(residual, qp, reconFast, plain, field, 0, nullptr);
            EncodeLumaResidual4x4FastSse2(residual, qp, reconFast, sse2, field, 0, nullptr);
            ASSERT_EQ(std::memcmp(plain, full, sizeof full), 0);
            ASSERT_EQ(std::memcmp(sse2, full, sizeof full), 0);
            for (const int16_t v : reconFast) ASSERT_EQ(v, kSentinel);  // never written
        }
    }
}

TEST(EncodeLumaResidual4x4Fast, KeepsTheLevelsTheMacroblockRuleUnflags) {
    // Small residuals in quadrant 0 until the full coder's macroblock rule (a total cost of 1
    // to 5) reports CBP 0 while its levels stay: the fast coder returns the same levels.
    std::mt19937 rng(Seed());
    const uint8_t qp = PackQp(24);
    for (int tries = 0; tries < 100000; ++tries) {
        alignas(16) int16_t residual[256] = {};
        // The values run from -6 to 6, and the other three quadrants stay zero. The inner cast
        // makes the subtraction signed, since the generator's type is unsigned.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                residual[16 * y + x] = static_cast<int16_t>(static_cast<int>(rng() % 13) - 6);
        alignas(16) int16_t full[256], recon[256], fast[256];
        const uint32_t cbp = EncodeLumaResidual4x4Plain(residual, qp, recon, full, 0, 0, nullptr);
        bool any = false;
        for (const int16_t v : full) any = any || v != 0;
        // CBP 0 with all levels zero would prove nothing about levels that are kept, so such a
        // draw is passed over like one that is flagged as coded.
        if (cbp != 0 || !any) continue;
        for (const auto fn : {EncodeLumaResidual4x4FastPlain, EncodeLumaResidual4x4FastSse2}) {
            fn(residual, qp, nullptr, fast, 0, 0, nullptr);
            EXPECT_EQ(std::memcmp(fast, full, sizeof full), 0);
        }
        // One residual that meets the rule is enough. Running out of tries is a failure, so the
        // test cannot pass without having compared anything.
        return;
    }
    FAIL() << "no residual met the macroblock rule";
}

TEST(EncodeLumaResidual4x4Fast, ACheapQuadrantIsCleared) {
    // A flat 4x4 block of 2s at QP 20 quantises to a single 1 at scan position 0
    // ((32 x 10082 + 2^18 / 6) >> 18 = 1): its quadrant costs 3 and is cleared.
    static_assert((32 * 10082 + (1 << 18) / 6) >> 18 == 1);
    alignas(16) int16_t residual[256] = {};
    // Sixteen samples of 2 sum to a DC coefficient of 32, and a flat block has no other. In the
    // formula above, 322,624 + 43,690 = 366,314, which is about 1.4 times 2^18 and so shifts down
    // to 1.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) residual[16 * y + x] = 2;
    const uint8_t qp = PackQp(20);
    alignas(16) int16_t fast[256];
    for (const auto fn : {EncodeLumaResidual4x4FastPlain, EncodeLumaResidual4x4FastSse2}) {
        // The non-zero fill shows that the coder itself writes the zeros, in the quadrants without
        // residual as well as in the cleared one.
        std::memset(fast, 0x33, sizeof fast);
        fn(residual, qp, nullptr, fast, 0, 0, nullptr);
        for (const int16_t v : fast) ASSERT_EQ(v, 0);
    }
}

struct ChromaRun {
    alignas(16) ChromaCandidate rec;
};

TEST(QuantizeChromaResidual, LevelsBeforeTheCostRuleOnBothForms) {
    std::mt19937 rng(Seed());
    SCOPED_TRACE(::testing::Message() << "seed " << Seed());
    bool sawCheapKept = false;
    for (const Draw draw : kDraws) {
        for (int iter = 0; iter < 200; ++iter) {
            SCOPED_TRACE(::testing::Message() << DrawName(draw) << " iteration " << iter);
            ChromaRun a, b, full;
            FillResidual(&a.rec.residual[0][0], 128, 16, draw, rng);
            if (draw == Draw::kRealistic && iter % 2) {
                for (auto& row : a.rec.residual)
                    for (int16_t& r : row) r = static_cast<int16_t>(r / 6);
            }
            a.rec.sliceType = static_cast<uint8_t>(rng() % 10);
            a.rec.chromaQp = QpOf(rng);
            a.rec.cbp = 77;
            for (auto& row : a.rec.reconResidual)
                for (int16_t& r : row) r = kSentinel;
            // The copies are taken once the inputs and markers are set. The whole records are
            // compared later, so fields that the coder leaves alone must start out equal too.
            b = a;
            full = a;
            const uint32_t field = rng() % 2;
            {
                // Both runs call the same entry point, and only the switch differs. The braces end
                // this switch's lifetime before the next one is made.
                test::SimdSwitch plain(0);
                EncodeChromaResidualFast(&a.rec, field);
            }
            {
                test::SimdSwitch simd(1);
                EncodeChromaResidualFast(&b.rec, field);
            }
            ASSERT_EQ(std::memcmp(&a.rec, &b.rec, sizeof a.rec), 0);
            EXPECT_EQ(a.rec.cbp, 77u);  // neither the pattern nor the reconstruction is written
            for (const auto& row : a.rec.reconResidual)
                for (const int16_t r : row) ASSERT_EQ(r, kSentinel);
            (void)EncodeChromaCandidate(&full.rec, field, 0, nullptr);
            ASSERT_EQ(std::memcmp(full.rec.dcLevels, a.rec.dcLevels, sizeof a.rec.dcLevels), 0);
            // Per component: the full coder's AC levels, or none where its cost rule cleared
            // them.
            for (int c = 0; c < 2; ++c) {
                const int16_t* f = c ? &full.rec.crAcLevels[0][0] : &full.rec.cbAcLevels[0][0];
                const int16_t* g = c ? &a.rec.crAcLevels[0][0] : &a.rec.cbAcLevels[0][0];
                bool cleared = true, any = false;
                for (int i = 0; i < 64; ++i) {
                    cleared = cleared && f[i] == 0;
                    any = any || g[i] != 0;
                }
                // This is the only difference allowed: the full coder has no AC level left in the
                // component while the fast one still has some. If the full coder kept even one
                // level, all 64 must match.
                if (cleared && any) {
                    sawCheapKept = true;
                } else {
                    ASSERT_EQ(std::memcmp(f, g, 64 * sizeof(int16_t)), 0) << "component " << c;
                }
            }
        }
    }
    // A fast coder that applied the cost rule itself would pass every comparison above, as both
    // sides would then be zero. This check requires at least one component where its levels
    // outlived the rule.
    EXPECT_TRUE(sawCheapKept);
}

TEST(QuantizeChromaResidual, IntraSlicesRoundWithTheIntraOffset) {
    // A DC-only residual whose coefficient lies between the two dead zones at QP 30.
    alignas(16) int16_t residual[128];
    for (int i = 0; i < 128; ++i) residual[i] = i % 2 ? 0 : 2;
    const uint8_t qp = PackQp(30);
    int16_t dc[2][8], cb[2][64], cr[2][64];
    QuantizeChromaResidualPlain(residual, 7, &qp, dc[0], cb[0], cr[0], 0);  // I
    QuantizeChromaResidualPlain(residual, 5, &qp, dc[1], cb[1], cr[1], 0);  // P
    // Residual, QP and field flag are the same in both calls, so only the slice type can make the
    // intra level larger; one shared rounding offset would give equal levels and fail.
    EXPECT_GT(dc[0][0], dc[1][0]);
    int16_t sse2[8], cbS[64], crS[64];
    QuantizeChromaResidualSse2(residual, 7, &qp, sse2, cbS, crS, 0);
    EXPECT_EQ(std::memcmp(sse2, dc[0], sizeof sse2), 0);
}

}  // namespace
}  // namespace zx::enc_test
