// The Intra 16x16 coding from the source's transform against the residual coder.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "base/rounding.h"
#include "encoder/transform/intra16x16_coder.h"
#include "tests/encoder/transform_test_util.h"
#include "tests/support/simd_switch.h"

namespace zx::enc_test {
namespace {

// Vertical, horizontal and DC coded from the source's transform give the residual coder's
// levels, pattern and reconstruction, the residual's extremes and the DC path's worst case
// included.
TEST(encoder_Intra16x16Coder, FromSourceMatchesResidualCoder) {
    std::mt19937 rng(Seed());
    struct Case {
        const char* name;
        std::function<uint8_t(int x, int y)> source;
        std::function<uint8_t(int i)> edge;
    };
    // The lambda holds rng by reference, so the copies stored in the cases draw on one sequence,
    // and its variadic parameters fit both the (x, y) source and the (i) edge.
    const auto random = [&rng](auto...) { return static_cast<uint8_t>(rng() % 256); };
    // A source of 255 over an edge of 0 gives every 4x4 block a DC of 16 x 255 = 4080. The sixteen
    // of them add up to 65280, beyond 16 bits, and half of that, 32640, just fits.
    const Case cases[] = {
        {"random", random, random},
        {"source 255, edge 0", [](int, int) { return uint8_t{255}; },
         [](int) { return uint8_t{0}; }},
        {"source 0, edge 255", [](int, int) { return uint8_t{0}; },
         [](int) { return uint8_t{255}; }},
        {"4x4 checkerboard, alternating edge",
         [](int x, int y) { return static_cast<uint8_t>((x / 4 + y / 4) % 2 ? 255 : 0); },
         [](int i) { return static_cast<uint8_t>(i / 4 % 2 ? 0 : 255); }},
        {"sample checkerboard, random edge",
         [](int x, int y) { return static_cast<uint8_t>((x + y) % 2 ? 255 : 0); }, random},
    };
    for (const Case& c : cases) {
        // The stride of 24 exceeds the 16 samples of a row, so a kernel that took the rows as
        // packed would give other coefficients.
        constexpr uint32_t kStride = 24;
        uint8_t plane[16 * kStride];
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) plane[kStride * y + x] = c.source(x, y);
        // The source is transformed once for all modes. The two kernels must agree here, since
        // only coeff[0] is used below.
        alignas(16) int16_t coeff[2][256];
        TransformIntra16x16SourcePlain(plane, kStride, coeff[0]);
        TransformIntra16x16SourceSse2(plane, kStride, coeff[1]);
        ASSERT_TRUE(SameValues(coeff[0], coeff[1], 256, 16)) << c.name;
        uint8_t edge[16];
        for (int i = 0; i < 16; ++i) edge[i] = c.edge(i);
        for (int32_t mode = 0; mode < 3; ++mode) {
            // Mode 0 repeats the edge in every row, mode 1 spreads edge[y] along row y, and mode 2
            // is flat at edge[0].
            uint8_t pred[256];
            alignas(16) int16_t res[256];
            for (int i = 0; i < 256; ++i) {
                pred[i] = mode == 0 ? edge[i % 16] : mode == 1 ? edge[i / 16] : edge[0];
                res[i] = static_cast<int16_t>(plane[kStride * (i / 16) + i % 16] - pred[i]);
            }
            for (const int qp : {0, 17, 51, static_cast<int>(rng() % 52)}) {
                for (const uint32_t field : {0u, 1u}) {
                    for (const int32_t simd : {0, 1}) {
                        SCOPED_TRACE(::testing::Message()
                                     << c.name << " mode " << mode << " qp " << qp << " field "
                                     << field << " simd " << simd);
                        test::SimdSwitch sw(simd);
                        // Reconstruction, 16 DC levels at 256 and AC levels at 272 lie in one
                        // buffer, so a single comparison of 528 values covers all three outputs.
                        alignas(16) int16_t want[256 + 16 + 256], got[256 + 16 + 256];
                        const uint32_t cbp = EncodeIntra16x16LumaPlain(
                            res, PackQp(qp), want, want + 256, want + 272, 0, nullptr, field);
                        for (const auto& k : {kEncodeIntra16x16FromSourcePair.plain,
                                              kEncodeIntra16x16FromSourcePair.sse2}) {
                            // The transform is linear, so the source's coefficients less the
                            // prediction's equal those of the residual that the reference coder
                            // was given.
                            EXPECT_EQ(k(coeff[0], pred, mode, PackQp(qp), got, got + 256, got + 272,
                                        field),
                                      cbp);
                            EXPECT_TRUE(SameValues(want, got, 256 + 16 + 256, 16));
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace zx::enc_test
