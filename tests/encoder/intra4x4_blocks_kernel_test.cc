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
// on both kernel roads: an odd last block paired with itself, the spare taking the copy. Each
// block's residual is formed from the one source (at the sample extremes on odd lists, where
// the reconstruction clips) and stored.
TEST(encoder_Intra4x4Coder, BlocksCoderCodesAListAsPairs) {
    std::mt19937 rng(Seed());
    for (const int32_t simd : {0, 1}) {
        test::SimdSwitch sw(simd);
        for (int n = 1; n <= 9; ++n) {
            alignas(16) uint8_t source[16];
            for (uint8_t& v : source) v = static_cast<uint8_t>(n % 2 ? (rng() & 1) * 255 : rng());
            Intra4x4BlockCoding blocks[10];
            Intra4x4BlockCoding* list[9];
            for (int k = 0; k < n; ++k) {
                for (int i = 0; i < 16; ++i) {
                    const auto extreme = static_cast<uint8_t>((rng() & 1) * 255);
                    blocks[k].prediction[i] = static_cast<uint8_t>(k == 4  ? source[i]
                                                                   : k % 3 ? rng()
                                                                           : extreme);
                    blocks[k].residual[i] = enc_test::kSentinel;
                }
                list[k] = &blocks[k];
            }
            Intra4x4Coder coder;
            PrepareIntra4x4Coder(PackQp(static_cast<int>(rng() % 52)), n % 2 ? 2 : 0, &coder);
            const uint32_t field = n % 3 == 0 ? 1 : 0;
            uint32_t errors[10];
            const uint32_t coded =
                EncodeIntra4x4Blocks(coder, source, list, n, &blocks[9], field, errors);
            ASSERT_EQ(coded >> n, 0u) << n;
            for (int k = 0; k < n; ++k) {
                for (int i = 0; i < 16; ++i)
                    ASSERT_EQ(blocks[k].residual[i], source[i] - blocks[k].prediction[i]) << k;
            }
            for (int k = 0; k < n; k += 2) {
                const Intra4x4BlockCoding& a = blocks[k];
                const Intra4x4BlockCoding& b = k + 1 < n ? blocks[k + 1] : a;
                alignas(16) int16_t ra[16], rb[16], la[16], lb[16];
                uint32_t want[2];
                const uint16_t nz =
                    EncodeIntra4x4PairWith(coder, a.prediction, b.prediction, a.residual,
                                           b.residual, ra, rb, la, lb, field, want);
                ASSERT_EQ(coded >> k & 1, nz & 1u) << n << " " << k;
                ASSERT_TRUE(SameValues(a.recon, ra, 16, 16) && SameValues(a.levels, la, 16, 16));
                ASSERT_EQ(errors[k], want[0]);
                if (k + 1 < n) {
                    ASSERT_EQ(coded >> (k + 1) & 1, nz >> 8 & 1u) << n << " " << k;
                    ASSERT_TRUE(SameValues(b.recon, rb, 16, 16) &&
                                SameValues(b.levels, lb, 16, 16));
                    ASSERT_EQ(errors[k + 1], want[1]);
                }
            }
        }
    }
}

}  // namespace
}  // namespace zx::enc_test
