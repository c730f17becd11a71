// Plain against SSE2 intra kernels on the same random and worst-case inputs: identical planes,
// guard bytes and neighbours included.
#include <gtest/gtest.h>

#include "recon/intra_pred.h"
#include "tests/recon/intra_test_util.h"

namespace zx {
namespace {

using intra_test::FillPattern;
using intra_test::FillResidual;
using intra_test::FirstDifference;
using intra_test::Plane;

// Gives both forms of a kernel the same input and requires the same output. For the kernels that
// write into a plane, one filled plane is copied twice for each mode and availability mask, each
// form works on its own copy, and the copies are then compared. The iteration number selects the
// kind of samples and residual, so random and extreme inputs take turns. Generators start from the
// shared test seed plus an offset per test, and failures print that seed with the loop state.
constexpr int kIterations = 40;

TEST(IntraKernelTest, Intra16x16PlainEqualsSse2) {
    std::mt19937 rng(intra_test::TestSeed());
    alignas(16) int16_t residual[256];
    for (int it = 0; it < kIterations; ++it) {
        const int pattern = it % 4;
        // Iteration 0 gives 16, iteration 1 gives 32 + 16 = 48 and iteration 5 gives 48 + 16 = 64.
        const uint32_t width = 16 * (1 + it % 3) + 16 * (it % 2);  // several strides
        Plane a(width, 16, 32, rng);
        FillPattern(a, pattern, rng);
        FillResidual(residual, 256, it % 4, rng);
        const int mbX = static_cast<int>(rng() % (width / 16));
        // Shifts the block by 0, 1 or 2 samples, of which at most one can fall on a 16-byte
        // boundary. The residual stays aligned.
        const int misalign = it % 3;  // the SSE2 form must not rely on aligned planes
        // H.264 defines modes 0 to 3 for 16x16 blocks; mode 4 checks that both forms answer an
        // undefined mode alike.
        for (uint8_t mode = 0; mode <= 4; ++mode) {
            // Bit 0 is the first availability flag and bit 1 the second, so avail = 2 passes 0 and
            // 1.
            for (uint32_t avail = 0; avail < 4; ++avail) {
                // Fresh copies are needed for every combination because the kernels write into the
                // plane they predict from.
                Plane b = a;
                Plane c = a;
                const Status sp = ReconIntra16x16C(b.At(16 * mbX + misalign, 0), b.stride, residual,
                                                   avail & 1, avail >> 1, mode);
                const Status ss = ReconIntra16x16Sse2(c.At(16 * mbX + misalign, 0), c.stride,
                                                      residual, avail & 1, avail >> 1, mode);
                SCOPED_TRACE("seed " + std::to_string(intra_test::TestSeed()) + " iteration " +
                             std::to_string(it) + " mode " + std::to_string(mode) + " avail " +
                             std::to_string(avail));
                // No particular status is required, only the same one, so a mode that needs a
                // missing neighbour must be treated alike by both.
                EXPECT_EQ(sp, ss);
                // An empty string means no difference. Planes are compared whatever the status, so
                // a rejected call must also leave the same bytes in both.
                EXPECT_EQ(FirstDifference(b, c), "");
            }
        }
    }
}

TEST(IntraKernelTest, ChromaPlainEqualsSse2) {
    std::mt19937 rng(intra_test::TestSeed() + 1);
    alignas(16) int16_t residual[128];
    for (int it = 0; it < kIterations; ++it) {
        // Only the stride changes with the width, as the block always starts at column 0.
        const uint32_t width = 16 * (1 + it % 3);
        Plane a(width, 8, 32, rng);
        FillPattern(a, it % 4, rng);
        FillResidual(residual, 128, it % 4, rng);
        for (uint8_t mode = 0; mode <= 5; ++mode) {
            for (uint32_t avail = 0; avail < 4; ++avail) {
                Plane b = a;
                Plane c = a;
                const uint32_t top = avail & 1;
                const uint32_t left = avail >> 1;
                // The plain form takes two left flags and the SSE2 form one, so the plain call
                // passes the same value twice to make the cases match.
                const Status sp =
                    ReconChromaBlockPlain(b.At(0, 0), b.stride, residual, top, left, left, mode);
                const Status ss =
                    ReconChromaBlockSse2(c.At(0, 0), c.stride, residual, top, left, mode);
                SCOPED_TRACE("seed " + std::to_string(intra_test::TestSeed()) + " iteration " +
                             std::to_string(it) + " mode " + std::to_string(mode) + " avail " +
                             std::to_string(avail));
                EXPECT_EQ(sp, ss);
                // Modes 4 and 5 must fail and modes 0 to 3 must succeed under every availability
                // mask. Together with the equality above, this fixes the SSE2 status too.
                EXPECT_EQ(sp, mode <= 3 ? Status::kOk : Status::kGeneral);
                EXPECT_EQ(FirstDifference(b, c), "");
            }
        }
    }
}

// One kernel pair and its sizes: n sets the tight residual pitch and the seed offset, and edgeSize
// is the number of edge samples to fill, at most the 32 bytes the test reserves.
struct NxNCase {
    const char* name;
    int n;
    int edgeSize;
    PredictAddNxNFn plain;
    PredictAddNxNFn sse2;
};

class IntraNxNKernelTest : public ::testing::TestWithParam<NxNCase> {};

TEST_P(IntraNxNKernelTest, PlainEqualsSse2) {
    const NxNCase& k = GetParam();
    std::mt19937 rng(intra_test::TestSeed() + static_cast<uint32_t>(k.n));
    alignas(16) int16_t residual[16 * 16];
    uint8_t edge[32];
    for (int it = 0; it < kIterations; ++it) {
        const int kind = it % 4;
        for (int i = 0; i < k.edgeSize; ++i) {
            // Kind 0 is random, 1 all zero, 2 all 255, and 3 alternates 0 and 255 to give the
            // steepest steps between neighbours.
            edge[i] = kind == 0 ? static_cast<uint8_t>(rng())
                                : (kind == 1 ? 0 : (kind == 2 ? 255 : ((i & 1) ? 255 : 0)));
        }
        // Dividing by 4 makes the residual kind change more slowly than the edge kind, so 16
        // iterations cover all pairs. Iteration 6, for example, combines edge kind 2 with residual
        // kind 1.
        FillResidual(residual, 256, (it / 4) % 4, rng);
        Plane a(16, 16, 16, rng);
        for (uint32_t mode = 0; mode < 9; ++mode) {
            for (int avail = 0; avail < 16; ++avail) {
                // One bit per flag, lowest first: avail = 5 gives 1, 0, 1, 0.
                const uint8_t av[4] = {
                    static_cast<uint8_t>(avail & 1), static_cast<uint8_t>((avail >> 1) & 1),
                    static_cast<uint8_t>((avail >> 2) & 1), static_cast<uint8_t>(avail >> 3)};
                for (int withResidual = 0; withResidual < 2; ++withResidual) {
                    // Alternates between rows 16 apart and tightly packed rows, so a kernel that
                    // ignores the pitch reads different values.
                    const uint32_t residualPitch = (it & 1) ? 16 : static_cast<uint32_t>(k.n);
                    // A null residual asks for prediction alone, so both paths of each kernel are
                    // covered.
                    const int16_t* r = withResidual ? residual : nullptr;
                    Plane b = a;
                    Plane c = a;
                    // Starting at (4, 4) keeps an 8x8 block within 4 to 11, which leaves four
                    // samples of the plane on every side to reveal stray writes.
                    k.plain(b.At(4, 4), b.stride, edge, av, r, residualPitch, mode);
                    k.sse2(c.At(4, 4), c.stride, edge, av, r, residualPitch, mode);
                    SCOPED_TRACE("seed " + std::to_string(intra_test::TestSeed()) + " iteration " +
                                 std::to_string(it) + " mode " + std::to_string(mode) + " avail " +
                                 std::to_string(avail));
                    // A fatal check ends the test at the first mismatch, as one fault could
                    // otherwise repeat over 288 combinations per iteration.
                    ASSERT_EQ(FirstDifference(b, c), "");
                }
            }
        }
    }
}

// The name becomes the test's suffix, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Recon, IntraNxNKernelTest,
    ::testing::Values(NxNCase{"PredictAdd4x4", 4, kEdge4x4, PredictAdd4x4Plain, PredictAdd4x4Sse2},
                      NxNCase{"PredictAdd8x8", 8, kEdge8x8, PredictAdd8x8Plain, PredictAdd8x8Sse2}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(IntraKernelTest, FilteredEdge8x8PlainEqualsSse2) {
    std::mt19937 rng(intra_test::TestSeed() + 2);
    for (int it = 0; it < 4 * kIterations; ++it) {
        Plane p(32, 16, 16, rng);
        FillPattern(p, it % 4, rng);
        for (int avail = 0; avail < 16; ++avail) {
            const uint8_t av[4] = {
                static_cast<uint8_t>(avail & 1), static_cast<uint8_t>((avail >> 1) & 1),
                static_cast<uint8_t>((avail >> 2) & 1), static_cast<uint8_t>(avail >> 3)};
            uint8_t e1[kEdge8x8];
            uint8_t e2[kEdge8x8];
            // The block at (8, 8) has its above-right neighbours in columns 16 to 23, inside the
            // 32-sample width.
            GatherFilteredEdge8x8Plain(p.At(8, 8), p.stride, av, e1);
            GatherFilteredEdge8x8Sse2(p.At(8, 8), p.stride, av, e2);
            for (int i = 0; i < kEdge8x8; ++i) {
                // Neither array is initialised, so both forms must write every edge sample, even
                // for neighbours marked unavailable.
                ASSERT_EQ(e1[i], e2[i]) << "seed " << intra_test::TestSeed() << " iteration " << it
                                        << " avail " << avail << " edge sample " << i;
            }
        }
    }
}

}  // namespace
}  // namespace zx
