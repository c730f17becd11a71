// Residual kernels, plain against SSE2, on macroblocks with realistic sparse levels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "base/coeff_layout.h"
#include "base/mb_context.h"
#include "base/rounding.h"
#include "base/simd.h"
#include "recon/residual.h"

namespace zx {
namespace {

// Times dequantisation and inverse transform kernels on one macroblock of sparse levels. BenchMb
// draws the levels and links them with the macroblock info into a slice context by pointers to its
// own members, so it must stay where it was built. The whole-macroblock kernels find their input
// through that context, while the pair and chroma benchmarks pass level pointers directly. All
// write to the same residual buffer, and the levels are drawn once, not per iteration.
struct BenchMb {
    MbInfo info{};
    MbCoeffLevels levels{};
    SliceMbContext ctx{};
    MbResidual res{};
    explicit BenchMb(bool weighted) {
        std::mt19937 rng(7);
        for (int16_t& v : levels.level) {
            // About three levels in four are zero; the rest fall in -20..20, which can again give
            // zero.
            v = rng() % 4 ? 0 : static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
            // Weighted levels are 16 times larger, so they reach at most 320 in magnitude and
            // still fit 16 bits.
            if (weighted) v = static_cast<int16_t>(v * 16);
        }
        info.qpY = 28;
        // All four 8x8 luma blocks are marked as coded, so no luma kernel can skip one through the
        // pattern.
        info.lumaCbp = 15;
        info.chromaCbp = 2;
        ctx.mbInfo = &info;
        ctx.coeffLevels = &levels;
        ctx.weightedLevels = weighted;
    }
};

template <void (*Kernel)(SliceMbContext*, int16_t*), bool kWeighted>
void BM_LumaMb(benchmark::State& state) {
    BenchMb mb(kWeighted);
    for (auto _ : state) {
        Kernel(&mb.ctx, mb.res.sample);
        benchmark::DoNotOptimize(mb.res.sample);
    }
}

BENCHMARK(BM_LumaMb<DequantIdctLuma4x4FrameC, false>)->Name("Luma4x4FrameC/flat");
BENCHMARK(BM_LumaMb<DequantIdctLuma4x4FrameSse2, false>)->Name("Luma4x4FrameSse2/flat");
BENCHMARK(BM_LumaMb<DequantIdctLuma4x4FieldC, true>)->Name("Luma4x4FieldC/weighted");
BENCHMARK(BM_LumaMb<DequantIdctLuma4x4FieldSse2, true>)->Name("Luma4x4FieldSse2/weighted");
BENCHMARK(BM_LumaMb<DequantIdctLuma8x8FrameC, true>)->Name("Luma8x8FrameC/weighted");
BENCHMARK(BM_LumaMb<DequantIdctLuma8x8FrameSse2, true>)->Name("Luma8x8FrameSse2/weighted");
BENCHMARK(BM_LumaMb<DequantIdctLuma8x8FieldC, true>)->Name("Luma8x8FieldC/weighted");
BENCHMARK(BM_LumaMb<DequantIdctLuma8x8FieldSse2, true>)->Name("Luma8x8FieldSse2/weighted");

template <bool kSse2>
void BM_Pair4x4(benchmark::State& state) {
    BenchMb mb(false);
    alignas(16) int16_t scale[8];
    // Row 4 and shift 4 match the QP of 28 used above: 28 % 6 is 4 and 28 / 6 is 4.
    for (int i = 0; i < 8; ++i) scale[i] = static_cast<int16_t>(LevelScale4x4[4][i] << 4);
    // Only element 0 is 32; the other seven are zero.
    const int16_t dcAdd[8] = {32}, none[8] = {};
    const int16_t* la = mb.levels.level + kLumaLevels;
    for (auto _ : state) {
        // The two inputs are neighbouring runs of 16 levels, one for each 4x4 block of the pair.
        if constexpr (kSse2) {
            DequantIdct4x4PairSse2(la, la + 16, dcAdd, scale, mb.res.sample, 0);
        } else {
            DequantIdct4x4PairC(la, la + 16, dcAdd, dcAdd, none, scale, mb.res.sample, 0, 0, 0, 0,
                                0, 0);
        }
        benchmark::DoNotOptimize(mb.res.sample);
    }
}
BENCHMARK(BM_Pair4x4<false>)->Name("DequantIdct4x4PairC");
BENCHMARK(BM_Pair4x4<true>)->Name("DequantIdct4x4PairSse2");

template <int32_t (*Body)(const int16_t*, const int16_t*, const int16_t*, const CodedBlockFlags*,
                          const uint8_t*, const uint8_t*, int16_t*, uint32_t)>
void BM_Chroma(benchmark::State& state) {
    BenchMb mb(true);
    CodedBlockFlags flags{};
    flags.pattern = 2;
    // Different QPs for Cb and Cr keep the two components from sharing one scale.
    const uint8_t qpCb = PackQp(26), qpCr = PackQp(29);
    const int16_t* lv = mb.levels.level;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Body(lv + kCbDcLevels, lv + kCbAcLevels, lv + kCrAcLevels, &flags,
                                      &qpCb, &qpCr, mb.res.sample + kChromaResidual, 1));
    }
}

BENCHMARK(BM_Chroma<DequantIdctChromaFrameC>)->Name("ChromaFrameC/weighted");
BENCHMARK(BM_Chroma<DequantIdctChromaFrameSse2>)->Name("ChromaFrameSse2/weighted");

// The Intra 16x16 entry picks its form by the switch; set once before any timing.
template <int32_t kSwitch>
void BM_Intra16(benchmark::State& state) {
    // The switch is global and is not put back afterwards. Each instantiation sets it on entry, so
    // the order in which the two run does not matter.
    UseSimdKernels = kSwitch;
    BenchMb mb(false);
    for (auto _ : state) {
        DequantIdctIntra16x16Frame(&mb.ctx, mb.res.sample);
        benchmark::DoNotOptimize(mb.res.sample);
    }
}
BENCHMARK(BM_Intra16<0>)->Name("Intra16x16FramePlain");
BENCHMARK(BM_Intra16<1>)->Name("Intra16x16FrameSse2");

}  // namespace
}  // namespace zx
