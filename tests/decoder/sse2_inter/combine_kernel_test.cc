// The drivers' combine step on byte predictions: the copy and the byte average, and the
// weighted forms on 16-bit lanes (where the weights allow) and on 32-bit lanes, against the
// weighted sample prediction of H.264 8.4.2.3 computed sample by sample, with and without a
// residual, for every row width and both planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "base/partition_setup.h"
#include "decoder/sse2_inter/combine_impl.h"
#include "tests/kernels/kernel_check.h"

namespace zx::sse2_inter {
namespace {

// Weights of one case: single-list (w1 unused) or bi-predictive, per component (Y, Cb, Cr).
struct WeightCase {
    bool bi;
    int32_t logWD;
    int32_t w0[3];
    int32_t w1[3];
    int32_t o0[3];
    int32_t o1[3];
    bool narrow;  // the 16-bit form applies
};

// clang-format off
const WeightCase kCases[] = {
    // Single list: the largest weights of either sign, shift 0 (no rounding), offsets at the ends.
    {false, 0, {128, 128, -128}, {}, {127, -128, 127}, {}, true},
    {false, 7, {-128, 127, 1}, {}, {-128, 0, 5}, {}, true},
    {false, 5, {-3, 40, -77}, {}, {10, -10, 0}, {}, true},
    // A weight beyond 8 bits keeps the 32-bit form.
    {false, 6, {129, -129, 200}, {}, {0, 0, 0}, {}, false},
    {false, 6, {-129, 129, -200}, {}, {1, 2, 3}, {}, false},
    // Implicit-style pairs (sum 64, logWD 5), the most unequal ones among them.
    {true, 5, {-64, 128, 40}, {128, -64, 24}, {}, {}, true},
    {true, 5, {33, 31, 0}, {31, 33, 64}, {}, {}, true},
    // Explicit pairs: narrow while 255 times the positive part plus the rounding term, and 255
    // times the negative part, fit in 16 bits.
    {true, 7, {127, 0, -128}, {0, 127, 0}, {127, -128, 3}, {127, -128, -4}, true},
    {true, 7, {127, 1, -128}, {1, 127, 0}, {127, -128, 3}, {127, -128, -4}, false},
    {true, 0, {-128, 100, 64}, {127, 28, -64}, {-1, 0, 1}, {0, 0, 0}, true},
    {true, 6, {127, 100, -100}, {127, 29, -29}, {0, 0, 0}, {0, 0, 0}, false},
    {true, 6, {-128, 90, -1}, {-1, 39, -128}, {5, 5, 5}, {6, 6, 6}, false},
};
// clang-format on

int32_t Clip255(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 255)); }

// The expected byte of one lane (component c) from its two samples and residual.
int32_t Expected(const WeightCase& k, int c, int32_t x0, int32_t x1, const int16_t* res,
                 int32_t r) {
    int32_t v;
    if (k.bi) {
        const int64_t sum = int64_t{x0} * k.w0[c] + int64_t{x1} * k.w1[c] + (int64_t{1} << k.logWD);
        v = Clip255((sum >> (k.logWD + 1)) + ((k.o0[c] + k.o1[c] + 1) >> 1));
    } else {
        const int64_t round = k.logWD ? int64_t{1} << (k.logWD - 1) : 0;
        v = Clip255(((int64_t{x0} * k.w0[c] + round) >> k.logWD) + k.o0[c]);
    }
    if (!res) return v;
    return Clip255(static_cast<int16_t>(v + r));
}

WeightedPredTable TableOf(const WeightCase& k) {
    WeightedPredTable t{};
    t.uniFlag = k.bi ? 0 : 1;
    t.biMode = k.bi ? 1 : 0;
    t.lumaLog2WD = t.chromaLog2WD = static_cast<uint32_t>(k.logWD);
    t.lumaRound = t.chromaRound = k.logWD ? 1u << (k.logWD - 1) : 0;
    t.lumaBiRound = t.chromaBiRound = 1u << k.logWD;
    for (int c = 0; c < 3; ++c) {
        t.weight[0][2][c] = k.w0[c];
        t.offset[0][2][c] = k.o0[c];
        t.offset[1][1][c] = k.o1[c];
        t.pairWeightL0[2][1][c] = k.w0[c];
        t.pairWeightL1[2][1][c] = k.w1[c];
    }
    return t;
}

template <int N>
void CheckWidth(const WeightCase& k, Plane pl, std::mt19937& rng) {
    const WeightedPredTable t = TableOf(k);
    PartitionRecord rec{};
    rec.predCode = k.bi ? kPredBi : kPredL0;
    rec.refIdxL0 = 2;
    rec.refIdxL1 = 1;
    const WpLanes w = k.bi ? ResolveBi(t, pl, rec) : ResolveSingle(t, pl, rec);
    ASSERT_TRUE(w.on);
    EXPECT_EQ(w.narrow, k.narrow);
    constexpr int kRows = 4, kPitch0 = 24, kPitch1 = 40, kDstPitch = 32;
    for (int trial = 0; trial < 6; ++trial) {
        std::vector<uint8_t> p0(kRows * kPitch0), p1(kRows * kPitch1);
        std::vector<int16_t> res(16 * kRows);
        for (auto& b : p0) b = static_cast<uint8_t>(trial % 3 == 0 ? (rng() & 1) * 255 : rng());
        for (auto& b : p1) b = static_cast<uint8_t>(trial % 3 == 1 ? (rng() & 1) * 255 : rng());
        for (auto& r : res) {
            r = static_cast<int16_t>(trial % 2 ? static_cast<int32_t>(rng() % 601) - 300
                                               : static_cast<int32_t>(rng()));
        }
        for (const bool withResidual : {false, true}) {
            const int16_t* rp = withResidual ? res.data() : nullptr;
            std::vector<uint8_t> dst(kRows * kDstPitch, 0xA5);
            if (k.bi) {
                CombineRows<N, Lists::kTwo, true, PredSrc::kRef>(
                    p0.data(), kPitch0, p1.data(), kPitch1, dst.data(), kDstPitch, rp, kRows, &w);
            } else {
                CombineRows<N, Lists::kOne, true, PredSrc::kRef>(
                    p0.data(), kPitch0, nullptr, 0, dst.data(), kDstPitch, rp, kRows, &w);
            }
            for (int r = 0; r < kRows; ++r) {
                for (int i = 0; i < kDstPitch; ++i) {
                    const uint8_t got = dst[r * kDstPitch + i];
                    if (i >= N) {
                        ASSERT_EQ(got, 0xA5) << "beyond the row at " << i;
                        continue;
                    }
                    const int c = pl == Plane::kLuma ? 0 : 1 + (i & 1);
                    const int32_t want = Expected(k, c, p0[r * kPitch0 + i], p1[r * kPitch1 + i],
                                                  rp, rp ? res[16 * r + i] : 0);
                    ASSERT_EQ(got, want) << "width " << N << " row " << r << " lane " << i
                                         << (withResidual ? " with residual" : "");
                }
            }
        }
    }
}

TEST(CombineBytes, WeightedFormsMatchTheSampleRule) {
    std::mt19937 rng(test::KernelSeed());
    for (const WeightCase& k : kCases) {
        for (const Plane pl : {Plane::kLuma, Plane::kChroma}) {
            SCOPED_TRACE(testing::Message()
                         << "case " << (&k - kCases) << " plane " << static_cast<int>(pl));
            CheckWidth<4>(k, pl, rng);
            CheckWidth<8>(k, pl, rng);
            CheckWidth<16>(k, pl, rng);
        }
    }
}

// Unweighted: the copy and the rounded average, each with the residual saturated.
TEST(CombineBytes, CopyAndAverage) {
    std::mt19937 rng(test::KernelSeed());
    constexpr int kRows = 3, kPitch = 20;
    std::vector<uint8_t> p0(kRows * kPitch), p1(kRows * kPitch);
    std::vector<int16_t> res(16 * kRows);
    for (auto& b : p0) b = static_cast<uint8_t>(rng());
    for (auto& b : p1) b = static_cast<uint8_t>(rng());
    for (auto& r : res) r = static_cast<int16_t>(rng());
    for (const bool two : {false, true}) {
        for (const bool withResidual : {false, true}) {
            const int16_t* rp = withResidual ? res.data() : nullptr;
            std::vector<uint8_t> dst(kRows * 16, 0);
            if (two) {
                CombineRows<16, Lists::kTwo, false, PredSrc::kRef>(
                    p0.data(), kPitch, p1.data(), kPitch, dst.data(), 16, rp, kRows, nullptr);
            } else {
                CombineRows<16, Lists::kOne, false, PredSrc::kRef>(
                    p0.data(), kPitch, nullptr, 0, dst.data(), 16, rp, kRows, nullptr);
            }
            for (int r = 0; r < kRows; ++r) {
                for (int i = 0; i < 16; ++i) {
                    int32_t v = p0[r * kPitch + i];
                    if (two) v = (v + p1[r * kPitch + i] + 1) >> 1;
                    if (rp) v = Clip255(static_cast<int16_t>(v + res[16 * r + i]));
                    ASSERT_EQ(dst[r * 16 + i], v) << two << withResidual << r << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace zx::sse2_inter
