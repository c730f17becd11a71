// The I_NxN blocks coder against the pair coder it loops over, on both kernel roads.
#include <gtest/gtest.h>

#include <random>

#include "base/rounding.h"
#include "encoder/transform/intra4x4_coder.h"
#include "encoder/transform/quant.h"
#include "tests/encoder/transform_test_util.h"
#include "tests/support/simd_switch.h"

namespace zx::enc_test {
namespace {

// The blocks coder gives the pair coder's results for every block of a list of one to nine,
// on both kernel roads, an odd last block coded alone as in a pair with itself: each list at
// QPs across the range, frame and field scans, both rounding offsets, with sources and
// predictions at the sample extremes on every fourth try (where the reconstruction clips).
// Each block's residual is formed from the one source and stored.
TEST(encoder_Intra4x4Coder, BlocksCoderCodesAListAsPairs) {
    std::mt19937 rng(Seed());
    for (const int32_t simd : {0, 1}) {
        test::SimdSwitch sw(simd);
        for (int n = 1; n <= 9; ++n) {
            for (int t = 0; t < 8; ++t) {
                const bool worst = t % 4 == 0;
                const auto sample = [&] {
                    return static_cast<uint8_t>(worst ? (rng() & 1) * 255 : rng());
                };
                alignas(16) uint8_t source[16];
                for (uint8_t& v : source) v = sample();
                Intra4x4BlockCoding blocks[9];
                Intra4x4BlockCoding* list[9];
                for (int k = 0; k < n; ++k) {
                    for (int i = 0; i < 16; ++i) {
                        blocks[k].prediction[i] = k == 4 ? source[i] : sample();
                        blocks[k].residual[i] = enc_test::kSentinel;
                    }
                    list[k] = &blocks[k];
                }
                Intra4x4Coder coder;
                PrepareIntra4x4Coder(PackQp(7 * t + static_cast<int>(rng() % 3)), t % 3 ? 2 : 0,
                                     &coder);
                const uint32_t field = (t >> 1) & 1;
                uint32_t errors[9];
                const uint32_t coded = EncodeIntra4x4Blocks(coder, source, list, n, field, errors);
                ASSERT_EQ(coded >> n, 0u) << n;
                for (int k = 0; k < n; ++k) {
                    for (int i = 0; i < 16; ++i)
                        ASSERT_EQ(blocks[k].residual[i], source[i] - blocks[k].prediction[i]);
                }
                for (int k = 0; k < n; k += 2) {
                    const Intra4x4BlockCoding& a = blocks[k];
                    const Intra4x4BlockCoding& b = k + 1 < n ? blocks[k + 1] : a;
                    alignas(16) int16_t ra[16], rb[16], la[16], lb[16];
                    uint32_t want[2];
                    const uint16_t nz =
                        EncodeIntra4x4PairWith(coder, a.prediction, b.prediction, a.residual,
                                               b.residual, ra, rb, la, lb, field, want);
                    ASSERT_EQ(coded >> k & 1, nz & 1u) << n << " " << t << " " << k;
                    ASSERT_TRUE(SameValues(a.recon, ra, 16, 16) &&
                                SameValues(a.levels, la, 16, 16));
                    ASSERT_EQ(errors[k], want[0]) << n << " " << t << " " << k;
                    if (k + 1 < n) {
                        ASSERT_EQ(coded >> (k + 1) & 1, nz >> 8 & 1u) << n << " " << t;
                        ASSERT_TRUE(SameValues(b.recon, rb, 16, 16) &&
                                    SameValues(b.levels, lb, 16, 16));
                        ASSERT_EQ(errors[k + 1], want[1]) << n << " " << t << " " << k;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace zx::enc_test
